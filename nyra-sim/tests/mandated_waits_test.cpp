// The waits the device test suite is built on, on the virtual clock where every duration is
// exact: each procedure's duration when it waits (the 2 s and 10 s monitor searches, 10 s before
// the stable-screen check, 3 s after a display-mode change, 50 ms after a slot access, the
// re-find loop after a reset or a display-mode change), the time between the exchanges around
// a wait, and the options the flush display gives the host when it applies a configuration.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "unit_on_bench.hpp"

namespace {

using namespace std::chrono_literals;
namespace dt = nyra::device::test;
using nyra::device::DisplayMode;
using nyra::sim::DdcExchange;
using nyra::sim::Exchange;
using nyra_sim_tests::UnitOnBench;
using Bytes = std::vector<std::uint8_t>;

// A birth certificate (build 42, 86400.9 s after 2001-01-01, MAC 02:11:22:33:44:55).
constexpr std::string_view kBirth = "2a00666666660e18f540021122334455";

/// A USB-C unit with its display output off: no monitor on the host.
const std::string kUsbcDark =
    fmt::format(R"({{"usbc": [{{"slots": ["{}", null, null, null], "reset_ms": 1500}}]}})", kBirth);
/// A USB-C unit showing its default EDID (serial 0, 1024 x 768) as monitor USB-C-1.
constexpr std::string_view kUsbcShowing = R"({"usbc": [{"display_enabled": true}]})";
/// An HDMI unit behind monitor HDMI-1 (EDID serial 10000, 1024 x 768).
constexpr std::string_view kHdmi =
    R"({"ddc": [{"kind": "hdmi", "monitor": "HDMI-1", "serial": 10000, "reset_ms": 1500}]})";

std::string outcome_name(const dt::TestOutcome& o) {
    constexpr const char* kNames[] = {"Pending", "Running", "Skipped", "Success", "Failure"};
    return kNames[o.index()];
}

// ---- How long each test takes ------------------------------------------------------------------

struct DurationCase {
    std::string name;
    std::string scenario;
    dt::TestKind kind;
    std::string outcome;
    std::string details;
    dt::Duration duration;
};

void PrintTo(const DurationCase& c, std::ostream* os) {
    *os << c.name;
}

class TestDuration : public UnitOnBench, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(TestDuration, IsExactlyTheWaitsItMakes) {
    const DurationCase& c = GetParam();
    // The same whether or not the waits are told (in steps of a second) to someone.
    for (const bool told : {false, true}) {
        SCOPED_TRACE(told ? "waits told" : "waits not told");
        int reports = 0;
        waits_ = nullptr;
        if (told) waits_ = [&reports](const nyra::device::Wait&) { ++reports; };
        load(c.scenario);
        const auto ran = run_one(c.kind);
        ASSERT_TRUE(ran.has_value());
        ASSERT_TRUE(ran->has_value()) << dt::to_string(ran->error());
        const dt::TestResult& r = (*ran)->second;
        EXPECT_EQ(outcome_name(r.result), c.outcome);
        EXPECT_EQ(r.result_details, c.details);
        EXPECT_EQ(r.duration, c.duration) << dt::debug_duration(r.duration);
        // Every test here waits but the slot pauses, which are too short to tell.
        const bool slot_pause = std::holds_alternative<dt::kind::BirthCertificate>(c.kind) ||
                                std::holds_alternative<dt::kind::DataTest>(c.kind);
        if (told) {
            EXPECT_EQ(reports > 0, !slot_pause);
        }
    }
}

// A monitor search scans at once and then every 500 ms, and gives up at the first scan after its
// timeout has passed: a 2 s search that finds nothing ends 2.5 s after it started, a 10 s one
// 10.5 s after.
INSTANTIATE_TEST_SUITE_P(
    Waits, TestDuration,
    ::testing::Values(
        DurationCase{"UsbcNoDisplaySearchesTwoSeconds", kUsbcDark, dt::kind::NoDisplay{}, "Success",
                     "No Nyra monitor found, as expected", 2500ms},
        DurationCase{"UsbcNoDisplayFailsAtTheFirstScan", std::string(kUsbcShowing),
                     dt::kind::NoDisplay{}, "Failure", "Unexpected Nyra monitor found: USB-C-1",
                     0ms},
        DurationCase{"UsbcFlushDisplaySearchesTwoSeconds", kUsbcDark,
                     dt::kind::FlushDisplay{dt::screen_a()}, "Success",
                     "Could not match a usb nyra to the display configuration. Skipping", 2500ms},
        DurationCase{"UsbcVerifyScreenSearchesTenSeconds", kUsbcDark,
                     dt::kind::VerifyScreen{dt::screen_a(), 10000}, "Failure",
                     "Unable to find monitor: 0x00002710", 10500ms},
        DurationCase{"UsbcVerifyStableScreenWaitsTenSecondsThenSearchesTen", kUsbcDark,
                     dt::kind::VerifyStableScreen{dt::screen_a(), 10000}, "Failure",
                     "Unable to find monitor: 0x00002710", 20500ms},
        DurationCase{"UsbcVerifyStableScreenWaitsTenSeconds", std::string(kUsbcShowing),
                     dt::kind::VerifyStableScreen{dt::screen_a(), 0}, "Success",
                     "Found monitor: 0x00000000", 10s},
        DurationCase{"DdcVerifyStableScreenWaitsTenSeconds", std::string(kHdmi),
                     dt::kind::VerifyStableScreen{dt::screen_a(), 0}, "Success",
                     "Found monitor: 0x00002710", 10s},
        // A USB-C slot access has no pacing of its own: only the 50 ms pause after it.
        DurationCase{"UsbcBirthCertificatePausesAfterTheSlotRead", kUsbcDark,
                     dt::kind::BirthCertificate{}, "Success", "Date: 2001-01-02 00:00:00 UTC",
                     50ms},
        DurationCase{"UsbcFactoryDataPausesBetweenWriteAndRead", kUsbcDark,
                     dt::kind::DataTest{nyra::device::FactorySlot::Unused2}, "Success",
                     "Data matches", 50ms},
        // Back on the bus 500 ms after the command: opened again at the first attempt, 1 s
        // after it, then the 3 s pause.
        DurationCase{"UsbcSetDisplayReopensAfterOneSecondThenPausesThree", kUsbcDark,
                     dt::kind::SetDisplay{DisplayMode::Enable}, "Success", "Display set", 4s},
        // The same, plus the DDC open: the probe, then 30 reads of the identity block 25 ms
        // apart.
        DurationCase{"DdcSetDisplayReacquiresAfterOneSecondThenPausesThree", std::string(kHdmi),
                     dt::kind::SetDisplay{DisplayMode::Reattach}, "Success", "Display set", 4750ms},
        // Off the bus for 1.5 s: the attempt 1 s after the reset misses the unit, the one a
        // second later finds it.
        DurationCase{"UsbcSoftResetRetriesOneSecondApart", kUsbcDark, dt::kind::SoftReset{},
                     "Success", "Successful reset", 2s},
        DurationCase{"DdcSoftResetRetriesOneSecondApart", std::string(kHdmi), dt::kind::SoftReset{},
                     "Success", "Successful reset", 2750ms}),
    [](const auto& row) { return row.param.name; });

// ---- When the unit is spoken to around a wait ------------------------------------------------

using WaitsOnTheWire = UnitOnBench;

TEST_F(WaitsOnTheWire, FactoryDataReadsTheSlot50msAfterWritingIt) {
    load(kUsbcDark);
    auto unit = open_only();
    ASSERT_TRUE(unit.has_value());
    const auto& bench_unit = bench_->usbc_units().at(0);
    bench_unit->clear_exchanges();
    auto out = dt::run_test(std::move(*unit),
                            dt::kind::DataTest{nyra::device::FactorySlot::Unused2}, env_);
    ASSERT_TRUE(out.has_value()) << dt::to_string(out.error());

    // The slot write (0xE8), then the selection of slot 2 and the read of 0xE9.
    const auto ex = bench_unit->exchanges();
    ASSERT_EQ(ex.size(), 3u);
    EXPECT_EQ(ex[0].kind, Exchange::Kind::SendFeature);
    EXPECT_EQ(ex[0].report_id, 0xE8);
    EXPECT_EQ(ex[1].bytes, (Bytes{0xE1, 0x0A, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(ex[2].kind, Exchange::Kind::GetFeature);
    EXPECT_EQ(ex[2].report_id, 0xE9);
    EXPECT_EQ(ex[1].time - ex[0].time, 50ms);
    EXPECT_EQ(ex[2].time, ex[1].time);
    EXPECT_EQ(clock_.now(), ex[2].time);
}

TEST_F(WaitsOnTheWire, DisplayChangeEndsThreeSecondsAfterTheUnitIsBack) {
    struct Case {
        const char* name;
        std::string scenario;
        DisplayMode mode;
    };
    const Case cases[] = {{"USB-C", kUsbcDark, DisplayMode::Enable},
                          {"DDC", std::string(kHdmi), DisplayMode::Reattach}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.scenario);
        auto unit = open_only();
        ASSERT_TRUE(unit.has_value());
        // The instants of the display-mode command and of the first and last exchange of the
        // open that finds the unit again.
        std::vector<orvik_core::Instant> times;
        const bool usbc = !bench_->usbc_units().empty();
        if (usbc) {
            bench_->usbc_units()[0]->clear_exchanges();
        } else {
            bench_->ddc_units()[0]->clear_exchanges();
        }
        auto out = dt::run_test(std::move(*unit), dt::kind::SetDisplay{c.mode}, env_);
        ASSERT_TRUE(out.has_value()) << dt::to_string(out.error());
        const auto end = clock_.now();
        if (usbc) {
            // E1 07 'A', then the identity read (0xE0) of the re-open.
            const auto ex = bench_->usbc_units()[0]->exchanges();
            ASSERT_EQ(ex.size(), 2u);
            EXPECT_EQ(ex[0].bytes, (Bytes{0xE1, 0x07, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00}));
            EXPECT_EQ(ex[1].report_id, 0xE0);
            times = {ex[0].time, ex[1].time, ex[1].time};
        } else {
            // 0xE2 = 0x0264, then the probe (0xE0) and the 30 reads of 0xE1.
            const auto ex = bench_->ddc_units()[0]->exchanges();
            ASSERT_EQ(ex.size(), 32u);
            EXPECT_EQ(ex[0].op, DdcExchange::Op::Write);
            EXPECT_EQ(ex[0].code, 0xE2);
            EXPECT_EQ(ex[0].value, 0x0264);
            EXPECT_EQ(ex[1].code, 0xE0);
            EXPECT_EQ(ex.back().code, 0xE1);
            times = {ex[0].time, ex[1].time, ex.back().time};
        }
        EXPECT_EQ(times[1] - times[0], 1s) << "the first look for the unit";
        EXPECT_EQ(end - times[2], 3s) << "the pause after the unit is back";
    }
}

TEST_F(WaitsOnTheWire, ReacquireOpensTheUnitHalfASecondAfterExtendingAClonedDesktop) {
    // The unit's monitor and a desk monitor show the same area: a cloned desktop. The unit is
    // off the bus for 2 s after its reset; when it is back, the station extends the desktop,
    // waits 500 ms and opens the unit. The host announces its changes, so the apply's own wait
    // for the announcement ends at once.
    load(R"({"host": {"monitors": [{"name": "DESK", "position": [0, 0], "size": [1024, 768],
                                    "edid": {"vendor": "DEL", "serial": 1, "name": "Desk",
                                             "width": 1024, "height": 768}}]},
             "ddc": [{"monitor": "HDMI-1", "reset_ms": 2000}]})",
         true);
    auto unit = open_only();
    ASSERT_TRUE(unit.has_value());
    const auto& ddc = bench_->ddc_units().at(0);
    ddc->clear_exchanges();

    auto out = dt::run_test(std::move(*unit), dt::kind::SoftReset{}, env_);
    ASSERT_TRUE(out.has_value()) << dt::to_string(out.error());
    EXPECT_EQ(out->second.result_details, "Successful reset");

    const auto ex = ddc->exchanges();
    ASSERT_GE(ex.size(), 2u);
    EXPECT_EQ(ex[0].code, 0xE7);  // the reset
    EXPECT_EQ(ex[1].code, 0xE0);  // the probe of the open that finds it
    const auto applies = bench_->host()->applies();
    ASSERT_EQ(applies.size(), 1u);
    // Bits 0 and 16: the extend ignores the platform's freedom to adjust (bit 8).
    EXPECT_EQ(applies[0].options, 0x0001'0001u);
    // The attempt 1 s after the reset misses the unit; the one 2 s after finds it back and the
    // desktop cloned.
    EXPECT_EQ(applies[0].time - ex[0].time, 2s);
    EXPECT_EQ(ex[1].time - applies[0].time, 500ms);
}

// ---- The options of the flush display ----------------------------------------------------------

struct FlushCase {
    std::string name;
    std::string scenario;
    std::string monitor;
    std::uint32_t options;
};

void PrintTo(const FlushCase& c, std::ostream* os) {
    *os << c.name;
}

class FlushOptions : public UnitOnBench, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(FlushOptions, AreTheTransportsAndTheScreenIsApplied) {
    const FlushCase& c = GetParam();
    load(c.scenario, true);
    const auto ran = run_one(dt::kind::FlushDisplay{dt::screen_b()});
    ASSERT_TRUE(ran.has_value());
    ASSERT_TRUE(ran->has_value()) << dt::to_string(ran->error());
    EXPECT_EQ((*ran)->second.result_details, "Display configuration reset successfully");
    const auto applies = bench_->host()->applies();
    ASSERT_EQ(applies.size(), 1u);
    EXPECT_EQ(applies[0].options, c.options);
    // The dongle's monitor is driven at Screen B's 1280 x 960.
    const auto shown = bench_->host()->monitor(c.monitor);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->width, 1280u);
    EXPECT_EQ(shown->height, 960u);
}

INSTANTIATE_TEST_SUITE_P(Transports, FlushOptions,
                         ::testing::Values(
                             // No optimization (bit 0), the platform may adjust the configuration
                             // (bit 8), wait for the change to be announced (bit 16).
                             FlushCase{"Ddc", std::string(kHdmi), "HDMI-1", 0x0001'0101u},
                             // Bits 0 and 16 only.
                             FlushCase{"Usbc", std::string(kUsbcShowing), "USB-C-1", 0x0001'0001u}),
                         [](const auto& row) { return row.param.name; });

}  // namespace
