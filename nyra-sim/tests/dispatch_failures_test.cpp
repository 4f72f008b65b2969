// How the dispatcher ends the tests that fail on the emulated bench, on the virtual clock: the
// fatal failures (firmware update, software reset, display-mode change) with the error line
// each writes under its transport's log target, a USB-C software reset that fails in the middle
// of the list, the LED command's failure text, and the identity of a unit that runs no image.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>

#include "unit_on_bench.hpp"

namespace {

using namespace std::chrono_literals;
namespace dt = nyra::device::test;
using nyra::device::DeviceAccessError;
using nyra::device::UsbcError;
using nyra_sim_tests::UnitOnBench;
using orvik_logger::Level;
using orvik_logger::ScopedCapture;
using EK = dt::TestErrorKind::Kind;

constexpr std::string_view kUsbcTest = "nyra::device::usbc::test";
constexpr std::string_view kDdcTest = "nyra::device::ddc::test";

/// The error lines of `target` among the captured ones.
std::vector<std::string> errors_of(const ScopedCapture& capture, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
        if (line.target == target && line.level == Level::Error) out.push_back(line.message);
    }
    return out;
}

dt::TestErrorKind device_error(DeviceAccessError error) {
    return dt::TestErrorKind{EK::DeviceError, std::move(error)};
}
const DeviceAccessError kCommunication =
    DeviceAccessError::of(DeviceAccessError::Kind::CommunicationError);
const DeviceAccessError kNotBackAfterReset = nyra::device::not_back(nyra::device::WaitFor::Restart);
const DeviceAccessError kNotBackAfterDisplayChange =
    nyra::device::not_back(nyra::device::WaitFor::DisplayChange);

// ---- Fatal failures ----------------------------------------------------------------------------

struct FatalCase {
    std::string name;
    std::string scenario;
    dt::TestKind kind;
    /// Takes the update images out of the firmware folders.
    bool no_images = false;
    dt::TestError error;
    std::string_view target;
    std::string log;
};

void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.name;
}

class FatalFailure : public UnitOnBench, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalFailure, EndsTheUnitWithItsErrorLine) {
    const FatalCase& c = GetParam();
    if (c.no_images) std::filesystem::remove_all(env_.firmware_folders.beside_exe);
    load(c.scenario);
    ScopedCapture capture;
    const auto ran = run_one(c.kind);
    ASSERT_TRUE(ran.has_value());
    ASSERT_FALSE(ran->has_value()) << "the unit was handed back";
    EXPECT_EQ(ran->error(), c.error) << dt::debug(ran->error());
    // One error line of the dispatcher, under the unit's transport; none under the other.
    EXPECT_EQ(errors_of(capture, c.target), std::vector<std::string>{c.log});
    EXPECT_TRUE(errors_of(capture, c.target == kUsbcTest ? kDdcTest : kUsbcTest).empty());
}

const std::string kUsbcNeverBack =
    R"({"usbc": [{"faults": {"never_return_after_reset": true,
                             "never_return_after_display_change": true}}]})";
const std::string kDdcNeverBack =
    R"({"ddc": [{"faults": {"never_return_after_reset": true,
                            "never_return_after_display_change": true}}]})";

INSTANTIATE_TEST_SUITE_P(
    Dispatcher, FatalFailure,
    ::testing::Values(
        FatalCase{"UsbcUpdateWithoutImage",
                  R"({"usbc": [{}]})",
                  dt::kind::FirmwareUpdate{},
                  true,
                  {{EK::MissingSupportFile, {}}, "FW file not found: No firmware found", 0s},
                  kUsbcTest,
                  "Test failure, can't continue testing: Support file missing Details: FW file "
                  "not found: No firmware found Duration: 0ms"},
        FatalCase{"DdcUpdateWithoutImage",
                  R"({"ddc": [{}]})",
                  dt::kind::FirmwareUpdate{},
                  true,
                  {{EK::MissingSupportFile, {}}, "FW file not found: No firmware found", 0s},
                  kDdcTest,
                  "Test failure, can't continue testing: Support file missing Details: FW file "
                  "not found: No firmware found Duration: 0ms"},
        // The rows go out without a wait; the search after the reset gives up after 1 s and 29
        // more attempts 1 s apart. The details say why, after the step that failed.
        FatalCase{"UsbcUpdateNeverBackAfterItsReset",
                  kUsbcNeverBack,
                  dt::kind::FirmwareUpdate{},
                  false,
                  {device_error(kNotBackAfterReset),
                   "Failed to SW reset: The unit did not come back after its reset", 30s},
                  kUsbcTest,
                  "Test failure, can't continue testing: Device error: Communication error: The "
                  "unit did not come back after its reset Details: Failed to SW reset: The unit "
                  "did not come back after its reset Duration: 30000ms"},
        FatalCase{"UsbcResetNeverBack",
                  kUsbcNeverBack,
                  dt::kind::SoftReset{},
                  false,
                  {device_error(kNotBackAfterReset),
                   "Failed to reset: The unit did not come back after its reset", 30s},
                  kUsbcTest,
                  "Failed to reset, can't continue testing"},
        // Exchange 1 is the open's identity read, exchange 2 the reset command: nothing to wait
        // for.
        FatalCase{
            "UsbcResetCommandFails",
            R"({"usbc": [{"faults": {"fail_exchange": 2, "message": "EPIPE"}}]})",
            dt::kind::SoftReset{},
            false,
            {device_error(DeviceAccessError::from(UsbcError{UsbcError::Kind::HidError, "EPIPE"})),
             "Failed to reset", 0s},
            kUsbcTest,
            "Failed to reset, can't continue testing"},
        FatalCase{"DdcResetNeverBack",
                  kDdcNeverBack,
                  dt::kind::SoftReset{},
                  false,
                  {device_error(kNotBackAfterReset),
                   "Failed to reset: The unit did not come back after its reset", 30s},
                  kDdcTest,
                  "Failed to reset, can't continue testing"},
        FatalCase{"UsbcDisplayNeverBack",
                  kUsbcNeverBack,
                  dt::kind::SetDisplay{nyra::device::DisplayMode::Enable},
                  false,
                  {device_error(kNotBackAfterDisplayChange),
                   "Failed to set display: The unit did not come back after the display-mode "
                   "change",
                   30s},
                  kUsbcTest,
                  "Failed to set_display, can't continue testing"},
        FatalCase{"DdcDisplayNeverBack",
                  kDdcNeverBack,
                  dt::kind::SetDisplay{nyra::device::DisplayMode::Reattach},
                  false,
                  {device_error(kNotBackAfterDisplayChange),
                   "Failed to set display: The unit did not come back after the display-mode "
                   "change",
                   30s},
                  kDdcTest,
                  "Failed to set_display, can't continue testing"},
        // The display-mode command (0xE2) lost: returned at once, nothing looked for.
        FatalCase{"DdcDisplayCommandFails",
                  R"({"ddc": [{"faults": {"fail_once": [{"op": "write", "code": 226}]}}]})",
                  dt::kind::SetDisplay{nyra::device::DisplayMode::Reattach},
                  false,
                  {device_error(kCommunication), "Failed to set display", 0s},
                  kDdcTest,
                  "Failed to set_display, can't continue testing"}),
    [](const auto& row) { return row.param.name; });

// ---- A USB-C reset that fails in the list ------------------------------------------------------

/// Keeps the finished rows; calls `on_start` with each test's number as it is announced.
struct Rows final : dt::TestEventCallback {
    std::function<void(int)> on_start;
    std::vector<dt::TestResult> finished_rows;
    void started(const dt::TestInfo& numbered) override {
        if (on_start) on_start(numbered.number);
    }
    void finished(const dt::TestInfo&, const std::optional<dt::TestResult>& r) override {
        ASSERT_TRUE(r.has_value());
        finished_rows.push_back(*r);
    }
};

using ResetInTheList = UnitOnBench;

TEST_F(ResetInTheList, UsbcResetThatFailsSkipsTheRestOfTheList) {
    // Selector 2: 15 Software Reset, then 16 No Display, 17 Factory Data, 18 Set LED Mode. The
    // unit's next exchange once the reset test starts (the reset command) fails.
    load(R"({"usbc": [{"slots": ["2a00666666660e18f540021122334455", null, null, "00"]}]})");
    auto unit = open_only();
    ASSERT_TRUE(unit.has_value());
    const auto& bench_unit = bench_->usbc_units().at(0);
    Rows rows;
    rows.on_start = [&](int number) {
        if (number == 15) bench_unit->fail_exchange(bench_unit->exchanges().size() + 1, "EPIPE");
    };
    ScopedCapture capture;
    dt::run_tests(std::move(*unit), 2, rows, env_);

    ASSERT_EQ(rows.finished_rows.size(), 19u);
    for (int n = 0; n < 15; ++n) {
        const auto& r = rows.finished_rows[static_cast<std::size_t>(n)];
        EXPECT_TRUE(std::holds_alternative<dt::outcome::Success>(r.result))
            << n << " " << dt::debug(r);
    }
    const dt::TestResult& reset = rows.finished_rows[15];
    EXPECT_EQ(reset.info.name, "Software Reset");
    EXPECT_EQ(reset.info.number, 15);
    EXPECT_EQ(reset.result_details, "Failed to reset");
    const dt::TestError refused{
        device_error(DeviceAccessError::from(UsbcError{UsbcError::Kind::HidError, "EPIPE"})),
        "Failed to reset", 0s};
    EXPECT_EQ(reset.result, dt::TestOutcome(dt::outcome::Failure{refused}));
    const char* const later[] = {"No Display", "Factory Data", "Set LED Mode"};
    for (int n = 16; n < 19; ++n) {
        const auto& r = rows.finished_rows[static_cast<std::size_t>(n)];
        EXPECT_EQ(r.info.name, later[n - 16]);
        EXPECT_TRUE(std::holds_alternative<dt::outcome::Skipped>(r.result)) << dt::debug(r);
        EXPECT_EQ(r.result_details, "Skipped due to previous failure");
        EXPECT_EQ(r.duration, dt::Duration{0});
    }
    EXPECT_TRUE(
        capture.contains(kUsbcTest, Level::Error, "Failed to reset, can't continue testing"));
    // Nothing reached the unit after the failed reset command.
    EXPECT_TRUE(bench_unit->exchanges().back().failed);
}

// ---- Non-fatal failures ------------------------------------------------------------------------

struct FailureCase {
    std::string name;
    std::string scenario;
    dt::TestKind kind;
    std::optional<dt::TestError> error;  // none: a success
    std::string details;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class KeptUnit : public UnitOnBench, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(KeptUnit, EndsWithItsOutcome) {
    const FailureCase& c = GetParam();
    load(c.scenario);
    const auto ran = run_one(c.kind);
    ASSERT_TRUE(ran.has_value());
    ASSERT_TRUE(ran->has_value()) << dt::to_string(ran->error());
    const dt::TestResult& r = (*ran)->second;
    EXPECT_EQ(r.result_details, c.details);
    if (c.error) {
        EXPECT_EQ(r.result, dt::TestOutcome(dt::outcome::Failure{*c.error})) << dt::debug(r);
    } else {
        EXPECT_EQ(r.result, dt::TestOutcome(dt::outcome::Success{})) << dt::debug(r);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dispatcher, KeptUnit,
    ::testing::Values(
        // The LED command is exchange 2 (after the open's identity read); its details carry the
        // HID error's own text.
        FailureCase{"UsbcLedCommandFails",
                    R"({"usbc": [{"faults": {"fail_exchange": 2,
                                             "message": "hid_write: Broken pipe"}}]})",
                    dt::kind::SetLed{nyra::device::LedMode::Flash},
                    dt::TestError{device_error(DeviceAccessError::from(UsbcError{
                                      UsbcError::Kind::HidError, "hid_write: Broken pipe"})),
                                  "Failed to set LED mode: HID error: hid_write: Broken pipe", 0s},
                    "Failed to set LED mode: HID error: hid_write: Broken pipe"},
        // A USB-C unit in its boot loader runs no firmware version.
        FailureCase{"UsbcIdentityInTheBootLoader", R"({"usbc": [{"active_image": "bootloader"}]})",
                    dt::kind::Identity{}, dt::TestError{device_error(kCommunication), "", 0s}, ""},
        // A DDC unit names image 1's version unless image 2 runs.
        FailureCase{"DdcIdentityInTheBootLoader",
                    R"({"ddc": [{"active_image": "bootloader",
                                 "firmware": [{"major": 1, "minor": 4, "revision": 0,
                                               "build": 12, "git_sha1": 6699},
                                              {"major": 1, "minor": 3, "revision": 0,
                                               "build": 9}]}]})",
                    dt::kind::Identity{}, std::nullopt, "Firmware 1.4.0 (12) 1a2b"}),
    [](const auto& row) { return row.param.name; });

}  // namespace
