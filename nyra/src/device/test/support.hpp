#pragma once
// What the procedures and the dispatcher share: the waits and searches the tests are built on,
// failing with a kind and details, and the stopwatch on the host clock.

#include <chrono>
#include <memory>
#include <string>

#include <orvik_core/clock.hpp>
#include <orvik_monitor/configuration.hpp>

#include "nyra/device/device.hpp"
#include "nyra/device/test.hpp"

namespace nyra::device::test::detail {

/// After every factory-slot access, before the unit is asked again.
inline constexpr orvik_core::Duration kSlotPause = std::chrono::milliseconds(50);
/// The search for the monitor with the serial a screen check looks for.
inline constexpr orvik_core::Duration kScreenSearch = std::chrono::seconds(10);
/// The search for any dongle monitor (No Display, the USB-C flush display).
inline constexpr orvik_core::Duration kAnyMonitorSearch = std::chrono::seconds(2);
/// The wait before a stable-screen check.
inline constexpr orvik_core::Duration kStableScreenWait = std::chrono::seconds(10);
/// The wait after a display-mode change, before the test succeeds.
inline constexpr orvik_core::Duration kDisplaySettle = std::chrono::seconds(3);

/// Elapsed time of one procedure on the host's clock.
class Stopwatch {
  public:
    explicit Stopwatch(const DeviceHost& host) : clock_(*host.clock), start_(clock_.now()) {}
    Duration elapsed() const { return std::chrono::duration_cast<Duration>(clock_.now() - start_); }
    orvik_core::Clock& clock() const { return clock_; }

  private:
    orvik_core::Clock& clock_;
    orvik_core::Instant start_;
};

inline TestError fail(TestErrorKind::Kind kind, std::string details, Duration elapsed) {
    return TestError{TestErrorKind{kind, {}}, std::move(details), elapsed};
}
inline TestError fail_device(DeviceAccessError error, std::string details, Duration elapsed) {
    return TestError{TestErrorKind{TestErrorKind::Kind::DeviceError, std::move(error)},
                     std::move(details), elapsed};
}

/// The display configuration operations of `host`: its own configurator, or one made for this
/// call when the host has none.
std::shared_ptr<orvik_monitor::DisplayConfigurator> configurator_of(const DeviceHost& host);

}  // namespace nyra::device::test::detail
