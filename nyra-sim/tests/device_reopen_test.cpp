// Opening units of the emulated bench, and finding them again after a software reset or a
// display-mode change, on a virtual clock: the DDC re-acquire and the USB-C re-open.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nyra/device/ddc/nyravcp.hpp>
#include <nyra/device/device.hpp>
#include <nyra/device/manager.hpp>
#include <nyra/device/usbc/usbc.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/configuration.hpp>

#include "nyra_sim/bench.hpp"

namespace {

using namespace std::chrono_literals;
using nyra::device::DeviceAccessError;
using nyra::device::DeviceCandidate;
using nyra::device::DeviceHost;
using nyra::device::DisplayMode;
using nyra::sim::Bench;
using orvik_logger::Level;
using orvik_logger::ScopedCapture;

// Compared for equality in messages(), so a line logged under a longer target, such as one ending
// in ::test, is not counted.
constexpr std::string_view kDdcTarget = "nyra::device::ddc";
constexpr std::string_view kUsbcTarget = "nyra::device::usbc";

/// The messages of the captured lines at `level` that start with `prefix`, in order.
std::vector<std::string> messages(const ScopedCapture& capture, std::string_view target,
                                  Level level, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
        // Matching by prefix lets a caller leave the tail of a message open, for instance the
        // cause that follows a numbered try.
        if (line.target == target && line.level == level && line.message.starts_with(prefix))
            out.push_back(line.message);
    }
    return out;
}

/// "Try 0: ...", "Try 1: ..." up to `count`: the prefixes of the re-open warnings.
void expect_numbered_tries(const std::vector<std::string>& warnings, int count) {
    // Guards the indexing below. A failed ASSERT returns from this helper alone, so the calling
    // test still runs on.
    ASSERT_EQ(warnings.size(), static_cast<std::size_t>(count));
    // The tries count from 0, so a count of 30 expects "Try 0" up to "Try 29".
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(warnings[static_cast<std::size_t>(i)].starts_with(
            fmt::format("Try {}: Timeout waiting for device reset: ", i)))
            << warnings[static_cast<std::size_t>(i)];
    }
}

// Fixture for both transports. One virtual clock is handed to the bench, the display configurator
// and the device code, so the waits of a re-open show up as differences of clock_.now() and the
// tests need not sleep.
class BenchDevices : public ::testing::Test {
  protected:
    // Must run before host() or any open, since they dereference bench_. A scenario that does not
    // parse fails the test here, but the ASSERT leaves just this function.
    void load(std::string_view scenario) {
        auto made = Bench::from_scenario(scenario, clock_);
        ASSERT_TRUE(made.has_value()) << to_string(made.error());
        bench_.emplace(std::move(*made));
        // Built on the loaded bench's host, so it has to follow the emplace. A test may replace it
        // afterwards, as long as it does so before opening a device.
        configurator_ =
            std::make_shared<orvik_monitor::DisplayConfigurator>(bench_->host(), clock_);
    }
    // Builds a new DeviceHost on every call from the members as they are now. It carries a pointer
    // to the fixture's clock, so a device opened with it belongs inside the test body.
    DeviceHost host() {
        DeviceHost h;
        h.display = bench_->host();
        h.configurator = configurator_;
        h.hid = bench_->hid();
        h.usb_vendor_id = nyra::sim::kDefaultVendorId;
        h.clock = &clock_;
        return h;
    }
    nyra::device::UsbcDevice open_usbc() {
        auto candidates = nyra::device::usbc_candidates(host());
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. With no
        // candidates list or a failed open, value() throws and the test fails there.
        EXPECT_TRUE(candidates.has_value() && candidates->size() == 1u);
        auto opened = nyra::device::open_usbc(host(), candidates.value().front());
        EXPECT_TRUE(opened.has_value()) << debug(opened.error().error);
        return std::move(opened.value());
    }

    // Declared first and therefore destroyed last, after the bench and the configurator that were
    // given it.
    orvik_core::VirtualClock clock_;
    std::optional<Bench> bench_;
    std::shared_ptr<orvik_monitor::DisplayConfigurator> configurator_;
};

// ---- DDC open ----------------------------------------------------------------------------------

TEST_F(BenchDevices, DdcOpenReadsTheUnitBehindTheLaterOfTwoMonitorsWithOneSerial) {
    // The serial alone cannot tell these two monitors apart. The differing nyra_id and kind let
    // the checks below see which unit was opened.
    load(R"({"ddc": [{"monitor": "HDMI-1", "serial": 500, "nyra_id": 1},
                     {"monitor": "HDMI-2", "serial": 500, "nyra_id": 2, "kind": "mdp"}]})");
    ScopedCapture capture;
    auto opened = nyra::device::open(host(), DeviceCandidate::ddc(500));
    ASSERT_TRUE(opened.has_value()) << debug(opened.error().error);
    ASSERT_NE(opened->ddc(), nullptr);
    const auto& device = *opened->ddc();
    EXPECT_EQ(device.device_info().nyra_id, 2u);
    EXPECT_EQ(device.device_info().unit_type, nyra::device::UnitType::MiniDisplayPort);
    EXPECT_EQ(device.serial_at_open(), 500u);
    // Nothing has written a new serial yet, so both halves are equal. After a write they differ,
    // as in "20000 || 10000".
    EXPECT_TRUE(capture.contains(kDdcTarget, Level::Info, "Nyra device serial: 500 || 500"));
    // Only the chosen unit was spoken to.
    EXPECT_TRUE(bench_->ddc_units()[0]->exchanges().empty());
    EXPECT_FALSE(bench_->ddc_units()[1]->exchanges().empty());
}

// ---- DDC re-acquire ----------------------------------------------------------------------------

class DdcReacquire : public BenchDevices {
  protected:
    // The default matches the units of scenarios that give no serial.
    nyra::device::DdcDevice open_ddc(std::uint32_t serial = 10000) {
        auto opened = nyra::device::open_ddc(host(), DeviceCandidate::ddc(serial));
        EXPECT_TRUE(opened.has_value()) << debug(opened.error().error);
        return std::move(opened.value());
    }
    // Counts the reads of code 0xE1 on the first unit since the bench was loaded. The number is
    // cumulative, so callers compare it with an earlier count.
    std::size_t info_reads() const {
        const auto exchanges = bench_->ddc_units()[0]->exchanges();
        return static_cast<std::size_t>(
            std::ranges::count_if(exchanges, [](const nyra::sim::DdcExchange& e) {
                return e.op == nyra::sim::DdcExchange::Op::Read && e.code == 0xE1;
            }));
    }
    bool host_is_cloned() const {
        auto config = configurator_->query(orvik_monitor::ConfigQuery::DatabaseCurrent);
        EXPECT_TRUE(config.has_value());
        // A failed query also yields false, but the EXPECT above has then already failed the test,
        // so a caller expecting "not cloned" cannot pass by accident.
        return config && orvik_monitor::is_clone(*config);
    }
};

TEST_F(DdcReacquire, SoftwareResetFindsTheUnitAgainAndReadsItsIdentityAfresh) {
    load(R"({"ddc": [{"reset_ms": 2000}]})");
    auto device = open_ddc();
    const auto& unit = bench_->ddc_units()[0];
    // Baseline for the check after the reset. Comparing against it avoids fixing how many reads
    // one open takes.
    const std::size_t reads_at_open = info_reads();
    // A copy, because the device is moved into sw_reset below and must not be used after that.
    const nyra::device::DeviceInfo info_at_open = device.device_info();

    ScopedCapture capture;
    const auto before = clock_.now();
    auto back = nyra::device::sw_reset(std::move(device));
    ASSERT_TRUE(back.has_value()) << debug(back.error());
    EXPECT_EQ(unit->resets(), 1u);
    // Gone for 2 s: the attempt after the first second misses it, the next one finds it.
    expect_numbered_tries(messages(capture, kDdcTarget, Level::Warn, "Try "), 1);
    EXPECT_GE(clock_.now() - before, 2s);
    // The count doubles when the re-acquire reads the identity as often as the open did. A device
    // info carried over from before the reset would leave it at reads_at_open.
    EXPECT_EQ(info_reads(), 2 * reads_at_open);
    EXPECT_EQ(back->device_info(), info_at_open);
    // A found monitor is not enough: the channel of the returned device has to answer as well.
    EXPECT_TRUE(nyra::device::ddc::nyravcp::probe(back->channel()).has_value());
}

TEST_F(DdcReacquire, DisplayModeChangeFindsTheUnitUnderTheSerialWrittenSinceOpening) {
    load(R"({"ddc": [{"serial": 10000}]})");
    auto device = open_ddc();
    // Gives the unit serial 20000 while the device still remembers 10000 from its opening. The
    // search after the mode change therefore has two different serials to work with.
    ASSERT_TRUE(device.set_simple_screen(nyra::device::SimpleScreen{{1280, 720}, {300, 200}, 60},
                                         20000, 600));
    EXPECT_EQ(device.current_serial(), 20000u);

    ScopedCapture capture;
    auto back = nyra::device::set_display(std::move(device), DisplayMode::Reattach);
    ASSERT_TRUE(back.has_value()) << debug(back.error());
    const auto exchanges = bench_->ddc_units()[0]->exchanges();
    EXPECT_TRUE(std::ranges::any_of(exchanges, [](const nyra::sim::DdcExchange& e) {
        return e.op == nyra::sim::DdcExchange::Op::Write && e.code == 0xE2 && e.value == 0x0264;
    }));
    // The current serial comes first, then the one at opening.
    EXPECT_TRUE(capture.contains(kDdcTarget, Level::Info, "Nyra device serial: 20000 || 10000"));
    EXPECT_EQ(back->monitor().vendor_info().serial, 20000u);
    EXPECT_EQ(nyra::device::describe(back->candidate()), "DDC serials 20000 || 10000");
    EXPECT_EQ(back->current_serial(), 20000u);
}

TEST_F(DdcReacquire, ClonedDesktopIsExtendedAgainWhenTheUnitReturns) {
    // The unit's monitor and the desk monitor show the same area: a cloned desktop.
    load(R"({"host": {"monitors": [{"name": "DESK", "position": [0, 0], "size": [1024, 768],
                                    "edid": {"vendor": "DEL", "serial": 1, "name": "Desk",
                                             "width": 1024, "height": 768}}]},
             "ddc": [{"monitor": "HDMI-1"}]})");
    // Precondition of the test: without it, the later check for an extended desktop would also
    // pass on one that was never cloned.
    ASSERT_TRUE(host_is_cloned());
    auto device = open_ddc();

    auto back = nyra::device::sw_reset(std::move(device));
    ASSERT_TRUE(back.has_value()) << debug(back.error());
    EXPECT_FALSE(host_is_cloned());
    // The layout is applied a single time over the whole re-acquire, not once per attempt.
    EXPECT_EQ(bench_->host()->apply_count(), 1u);
    EXPECT_EQ(bench_->host()->last_apply_options(),
              orvik_monitor::kApplyNoOptimization | orvik_monitor::kApplyWaitForChange);
}

// The bench's host whose display configuration cannot be read.
class UnreadableLayout final : public orvik_monitor::DisplayBackend {
  public:
    explicit UnreadableLayout(std::shared_ptr<orvik_monitor::DisplayBackend> host)
        : host_(std::move(host)) {}
    std::expected<orvik_monitor::HostOutputs, orvik_monitor::MonitorError> read_outputs() override {
        return host_->read_outputs();
    }
    bool is_connected(std::uint64_t handle) override { return host_->is_connected(handle); }
    // The one call that does not forward to the wrapped host. Outputs and connection state still
    // come through, so the unit can be found while the layout query fails.
    std::expected<std::vector<orvik_monitor::LayoutOutput>, std::string> read_layout() override {
        return std::unexpected("display server busy");
    }
    std::expected<void, orvik_monitor::ConfigError> apply_layout(
        std::span<const orvik_monitor::Placement> placements, std::uint32_t options) override {
        return host_->apply_layout(placements, options);
    }

  private:
    std::shared_ptr<orvik_monitor::DisplayBackend> host_;
};

TEST_F(DdcReacquire, UnreadableDisplayConfigurationIsLoggedAndTheUnitStillFound) {
    load(R"({"ddc": [{"reset_ms": 2000}]})");
    // Has to sit between load(), which sets its own configurator, and open_ddc(), which passes the
    // current one on through host(). The display backend in host() remains the bench's own.
    configurator_ = std::make_shared<orvik_monitor::DisplayConfigurator>(
        std::make_shared<UnreadableLayout>(bench_->host()), clock_);
    auto device = open_ddc();

    ScopedCapture capture;
    auto back = nyra::device::sw_reset(std::move(device));
    ASSERT_TRUE(back.has_value()) << debug(back.error());
    // Once per attempt: the one that missed the unit and the one that found it.
    EXPECT_EQ(messages(capture, kDdcTarget, Level::Error,
                       "Error trying to set last extend: display server busy")
                  .size(),
              2u);
}

TEST_F(DdcReacquire, UnitThatNeverReturnsGivesUpAfterThirtyTries) {
    // The unit stays away for 3600000 ms, one hour, far beyond the 30 s that the search lasts.
    load(R"({"ddc": [{"serial": 10000, "reset_ms": 3600000}]})");
    auto device = open_ddc();

    ScopedCapture capture;
    const auto before = clock_.now();
    auto back = nyra::device::sw_reset(std::move(device));
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error(), nyra::device::not_back(nyra::device::WaitFor::Restart));
    const auto tries = messages(capture, kDdcTarget, Level::Warn, "Try ");
    expect_numbered_tries(tries, 30);
    // The last warning, "Try 29", ends with the cause of that attempt.
    EXPECT_TRUE(tries.back().ends_with("Lost monitor reference")) << tries.back();
    EXPECT_TRUE(capture.contains(
        kDdcTarget, Level::Error,
        "Max retries exceeded, unable to re-acquire Nyra with serials: 10000, 10000"));
    // 1 s before the first attempt and between the 30 attempts, none after the last.
    EXPECT_EQ(clock_.now() - before, 30s);
    // Thirty attempts that miss the unit leave the desktop layout untouched.
    EXPECT_EQ(bench_->host()->apply_count(), 0u);
}

// ---- USB-C re-open -----------------------------------------------------------------------------

TEST_F(BenchDevices, UsbcResetReopensTheUnitOnceItIsBack) {
    load(R"({"usbc": [{"reset_ms": 2500}]})");
    auto device = open_usbc();
    const auto& unit = bench_->usbc_units()[0];

    ScopedCapture capture;
    const auto before = clock_.now();
    auto back = nyra::device::reset(std::move(device));
    ASSERT_TRUE(back.has_value()) << debug(back.error());
    EXPECT_EQ(unit->resets(), 1u);
    // Off the bus for 2.5 s: attempts at 1 s and 2 s fail, the one at 3 s opens it.
    EXPECT_EQ(clock_.now() - before, 3s);
    expect_numbered_tries(messages(capture, kUsbcTarget, Level::Warn, "Try "), 2);
    // The new handle works, and the device read its identity again.
    EXPECT_EQ(nyra::device::usbc::read_device_info(back->handle()).value(), back->device_info());
    // The candidate of the re-opened device must equal one made from the unit's own HID info, so
    // it still names the same unit.
    EXPECT_EQ(back->candidate().transport, DeviceCandidate::usbc(unit->hid_info()).transport);
}

TEST_F(BenchDevices, UsbcUnitThatNeverReturnsGivesUpAfterThirtyTries) {
    load(R"({"usbc": [{"faults": {"never_return_after_reset": true}}]})");
    auto device = open_usbc();

    ScopedCapture capture;
    const auto before = clock_.now();
    auto back = nyra::device::reset(std::move(device));
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error(), nyra::device::not_back(nyra::device::WaitFor::Restart));
    expect_numbered_tries(messages(capture, kUsbcTarget, Level::Warn, "Try "), 30);
    const auto errors = messages(capture, kUsbcTarget, Level::Error,
                                 "Retry threshold exceeded during reopening of Nyra USB-C, "
                                 "last error: Nyra USB-C error: HID error: ");
    // The thirty failed attempts are warnings; the giving up adds a single error line. The prefix
    // leaves the HID error's own text open.
    EXPECT_EQ(errors.size(), 1u);
    // 1 s before the first attempt and between the 30 attempts, none after the last.
    EXPECT_EQ(clock_.now() - before, 30s);
}

TEST_F(BenchDevices, UsbcDisplayModeReopensEvenWhenTheWriteFailed) {
    // Exchange 1 is the identity read of the open; exchange 2 the display-mode command.
    load(R"({"usbc": [{"faults": {"fail_exchange": 2, "message": "EPIPE"}}]})");
    auto device = open_usbc();
    const auto& unit = bench_->usbc_units()[0];

    ScopedCapture capture;
    // The failed write does not end the call: the error goes to the log, the unit is opened again
    // and a working device is returned.
    auto back = nyra::device::set_display(std::move(device), DisplayMode::Enable);
    ASSERT_TRUE(back.has_value()) << debug(back.error());
    const auto exchanges = unit->exchanges();
    // The identity read of the open, the failed command, and the identity read of the re-open. A
    // failed exchange is recorded too, so it takes up number 2.
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[1].kind, nyra::sim::Exchange::Kind::Write);
    // Pins the full report of eight bytes, including the five zeros that pad it.
    EXPECT_EQ(exchanges[1].bytes,
              (std::vector<std::uint8_t>{0xE1, 0x07, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(exchanges[1].failed);
    EXPECT_EQ(exchanges[2].kind, nyra::sim::Exchange::Kind::GetFeature);
    EXPECT_EQ(exchanges[2].report_id, 0xE0);
    // The fault hits exchange 2 alone, so exchange 3 goes through.
    EXPECT_FALSE(exchanges[2].failed);
    EXPECT_TRUE(capture.contains(kUsbcTarget, Level::Error, "Error setting display: EPIPE"));
    EXPECT_EQ(back->device_info().unit_type, nyra::device::UnitType::Usbc);
}

TEST_F(BenchDevices, UsbcResetThatCannotBeSentDropsTheDevice) {
    // The same fault as in the display-mode test, with the opposite result: here the failed
    // command is returned as the error.
    load(R"({"usbc": [{"faults": {"fail_exchange": 2, "message": "EPIPE"}}]})");
    auto device = open_usbc();
    const auto before = clock_.now();
    auto back = nyra::device::reset(std::move(device));
    ASSERT_FALSE(back.has_value());
    // The HID error itself comes back, not the not_back() error of a search that gave up.
    EXPECT_EQ(back.error(), DeviceAccessError::from(nyra::device::UsbcError{
                                nyra::device::UsbcError::Kind::HidError, "EPIPE"}));
    // No re-open: nothing waited for, nothing more sent.
    EXPECT_EQ(clock_.now(), before);
    // The identity read of the open and the failed reset command. A re-open would have added a
    // third exchange.
    EXPECT_EQ(bench_->usbc_units()[0]->exchanges().size(), 2u);
}

}  // namespace
