// What the long waits of the test suite tell an operator, on the emulated bench and the virtual
// clock: each wait says what it waits for at its start and then at every whole second, for both
// transports (a unit's return after its reset or a display-mode change, the pause after a
// display-mode change and before a stable-screen check, the monitor searches), and a unit that
// never comes back ends its test saying so.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "unit_on_bench.hpp"

namespace {

using namespace std::chrono_literals;
namespace dt = nyra::device::test;
using nyra::device::DisplayMode;
using nyra_sim_tests::UnitOnBench;

/// Off the bus for 1.5 s after a reset, back 500 ms after a display-mode change.
constexpr std::string_view kUsbcDark = R"({"usbc": [{"reset_ms": 1500}]})";
/// Showing its default EDID (serial 0) as monitor USB-C-1.
constexpr std::string_view kUsbcShowing = R"({"usbc": [{"display_enabled": true}]})";
/// Behind monitor HDMI-1 (EDID serial 10000).
constexpr std::string_view kHdmi =
    R"({"ddc": [{"kind": "hdmi", "monitor": "HDMI-1", "serial": 10000, "reset_ms": 1500}]})";
constexpr std::string_view kUsbcNeverBack =
    R"({"usbc": [{"faults": {"never_return_after_reset": true,
                             "never_return_after_display_change": true}}]})";
constexpr std::string_view kDdcNeverBack =
    R"({"ddc": [{"faults": {"never_return_after_reset": true,
                            "never_return_after_display_change": true}}]})";

/// "`what`: N s`of`" for N from `first` to `last`.
std::vector<std::string> counting(std::string_view what, int first, int last,
                                  std::string_view of = "") {
    std::vector<std::string> texts;
    for (int s = first; s <= last; ++s) texts.push_back(fmt::format("{}: {} s{}", what, s, of));
    return texts;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string kRestart = "Waiting for the unit to restart";
const std::string kBack = "Waiting for the unit to come back after the display-mode change";
const std::string kSettle = "Waiting for the display to settle";
const std::string kStable = "Waiting for the screen to stay stable";

struct WaitCase {
    std::string name;
    std::string_view scenario;
    dt::TestKind kind;
    std::vector<std::string> told;
    /// The test's details at its end (a fatal failure's too).
    std::string details;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class ToldWaits : public UnitOnBench, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ToldWaits, SayWhatTheyWaitForEverySecond) {
    const WaitCase& c = GetParam();
    std::vector<std::string> told;
    waits_ = [&told](const nyra::device::Wait& wait) { told.push_back(to_string(wait)); };
    load(c.scenario);
    const auto ran = run_one(c.kind);
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(*ran ? (*ran)->second.result_details : ran->error().details, c.details);
    EXPECT_EQ(told, c.told);
}

INSTANTIATE_TEST_SUITE_P(
    Suite, ToldWaits,
    ::testing::Values(
        // Looked for 1 s after the reset (still away) and found 1 s later.
        WaitCase{"UsbcSoftReset", kUsbcDark, dt::kind::SoftReset{}, counting(kRestart, 0, 2),
                 "Successful reset"},
        // The second look opens the unit, which takes 750 ms of DDC exchanges.
        WaitCase{"DdcSoftReset", kHdmi, dt::kind::SoftReset{}, counting(kRestart, 0, 2),
                 "Successful reset"},
        // The update's reset is waited for after the image is written, counted from the reset.
        WaitCase{"UsbcFirmwareUpdate", kUsbcDark, dt::kind::FirmwareUpdate{},
                 counting(kRestart, 0, 2), "Firmware update success"},
        WaitCase{"DdcFirmwareUpdate", kHdmi, dt::kind::FirmwareUpdate{}, counting(kRestart, 0, 2),
                 "Firmware update success"},
        // Back at the first look 1 s after the command, then the 3 s pause.
        WaitCase{"UsbcSetDisplay", kUsbcDark, dt::kind::SetDisplay{DisplayMode::Enable},
                 counting(kBack, 0, 1) + counting(kSettle, 0, 3, " of 3 s"), "Display set"},
        WaitCase{"DdcSetDisplay", kHdmi, dt::kind::SetDisplay{DisplayMode::Reattach},
                 counting(kBack, 0, 1) + counting(kSettle, 0, 3, " of 3 s"), "Display set"},
        // The 10 s pause, then the search that finds the monitor at once.
        WaitCase{"UsbcVerifyStableScreen", kUsbcShowing,
                 dt::kind::VerifyStableScreen{dt::screen_a(), 0},
                 counting(kStable, 0, 10, " of 10 s") +
                     std::vector<std::string>{"Looking for monitor 0x00000000: 0 s of 10 s"},
                 "Found monitor: 0x00000000"},
        WaitCase{"DdcVerifyStableScreen", kHdmi, dt::kind::VerifyStableScreen{dt::screen_a(), 0},
                 counting(kStable, 0, 10, " of 10 s") +
                     std::vector<std::string>{"Looking for monitor 0x00002710: 0 s of 10 s"},
                 "Found monitor: 0x00002710"},
        // Searches that find nothing: every second of them up to their timeout.
        WaitCase{"UsbcVerifyScreenNotFound", kUsbcDark,
                 dt::kind::VerifyScreen{dt::screen_a(), 10000},
                 counting("Looking for monitor 0x00002710", 0, 10, " of 10 s"),
                 "Unable to find monitor: 0x00002710"},
        WaitCase{"UsbcNoDisplay", kUsbcDark, dt::kind::NoDisplay{},
                 counting("Looking for a Nyra monitor", 0, 2, " of 2 s"),
                 "No Nyra monitor found, as expected"},
        WaitCase{"UsbcFlushDisplay", kUsbcDark, dt::kind::FlushDisplay{dt::screen_a()},
                 counting("Looking for a Nyra monitor", 0, 2, " of 2 s"),
                 "Could not match a usb nyra to the display configuration. Skipping"},
        // Units that never come back: 30 looks, the last 30 s after the command, and the test
        // says why it failed.
        WaitCase{"UsbcFirmwareUpdateNeverBack", kUsbcNeverBack, dt::kind::FirmwareUpdate{},
                 counting(kRestart, 0, 30),
                 "Failed to SW reset: The unit did not come back after its reset"},
        WaitCase{"DdcFirmwareUpdateNeverBack", kDdcNeverBack, dt::kind::FirmwareUpdate{},
                 counting(kRestart, 0, 30),
                 "Failed to SW reset: The unit did not come back after its reset"},
        WaitCase{"UsbcSoftResetNeverBack", kUsbcNeverBack, dt::kind::SoftReset{},
                 counting(kRestart, 0, 30),
                 "Failed to reset: The unit did not come back after its reset"},
        WaitCase{"DdcSetDisplayNeverBack", kDdcNeverBack,
                 dt::kind::SetDisplay{DisplayMode::Reattach}, counting(kBack, 0, 30),
                 "Failed to set display: The unit did not come back after the display-mode "
                 "change"}),
    [](const auto& row) { return row.param.name; });

}  // namespace
