#pragma once
// Progress an operator sees while a test runs. Firmware-update progress: every candidate, and so
// every opened unit, carries a callback that an update calls with percentages from 0 up to
// exactly 100, on the updating thread, between rows or pages. Waits: the long waits of a test
// (the unit's return after a reset or a display-mode change, the pause after a display-mode
// change and before a stable-screen check, the monitor searches) tell a callback what they wait
// for and how long they have lasted, once at their start and then at every whole second.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <orvik_core/clock.hpp>

namespace nyra::device {

inline constexpr std::string_view kDeviceLogTarget = "nyra::device";

using FirmwareProgress = std::function<void(float percent)>;

/// The callback a new candidate carries: the info line "Firmware update progress: {:.1}%"
/// (target nyra::device).
FirmwareProgress default_progress();

/// What a long wait waits for.
enum class WaitFor : std::uint8_t {
    /// The unit back on the bus after its software reset.
    Restart,
    /// The unit back on the bus after a display-mode change.
    DisplayChange,
    /// The pause after the unit is back from a display-mode change.
    DisplaySettle,
    /// The pause before a stable-screen check.
    StableScreen,
    /// The search for the dongle monitor with a given serial.
    Monitor,
    /// The search for any dongle monitor.
    AnyMonitor,
};

/// One report of a wait under way.
struct Wait {
    WaitFor what = WaitFor::Restart;
    /// How long the wait has lasted, in whole seconds (rounded down).
    std::chrono::seconds elapsed{0};
    /// How long it lasts at most: the pauses and the searches. None for the unit's return, which
    /// ends after 30 attempts however long each of them takes.
    std::optional<std::chrono::seconds> limit;
    /// The EDID serial a Monitor search looks for.
    std::uint32_t serial = 0;

    friend bool operator==(const Wait&, const Wait&) = default;
};

/// What the operator reads: "Waiting for the unit to restart: 12 s", "Waiting for the unit to
/// come back after the display-mode change: 2 s", "Waiting for the display to settle: 1 s of
/// 3 s", "Waiting for the screen to stay stable: 4 s of 10 s", "Looking for monitor 0x00002710:
/// 3 s of 10 s", "Looking for a Nyra monitor: 1 s of 2 s".
std::string to_string(const Wait& wait);

/// Told of the waits of the unit it belongs to, on the waiting thread.
using WaitProgress = std::function<void(const Wait&)>;

/// One wait as it is told to a WaitProgress: begins when made (at the clock's now), tells the
/// callback how long it has lasted at the first `tick` and then whenever another whole second has
/// passed. Without a callback it only sleeps.
class WaitReporter {
  public:
    WaitReporter(orvik_core::Clock& clock, WaitProgress progress, WaitFor what,
                 std::optional<std::chrono::seconds> limit = std::nullopt,
                 std::uint32_t serial = 0);

    /// Tells the callback the elapsed whole seconds, the first time and when they have grown.
    void tick();
    /// Sleeps `d` of the clock's time. With a callback, in steps that end on the wait's whole
    /// seconds (and at `d`), ticking before each step and at the end; the steps add up to `d`
    /// from the instant of the call, so the wait lasts as long as one sleep of `d` would.
    void sleep_for(orvik_core::Duration d);

  private:
    orvik_core::Clock& clock_;
    WaitProgress progress_;
    Wait wait_;
    orvik_core::Instant start_;
    std::optional<std::chrono::seconds> told_;
};

}  // namespace nyra::device
