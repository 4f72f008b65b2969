// The Linux notification sources: which udev notifications raise which event, and a listener
// that keeps working when a source cannot be set up.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvik_core/clock.hpp>
#include <orvik_logger/logger.hpp>

#include "orvik_monitor/events.hpp"
#include "orvik_monitor/linux.hpp"

using orvik_core::VirtualClock;
using orvik_monitor::DisplayEvent;
using orvik_monitor::DisplayEventListener;

namespace orvik_monitor {
// Failure messages name the events.
static void PrintTo(DisplayEvent e, std::ostream* os) {
    *os << debug(e);
}
}  // namespace orvik_monitor

namespace {

constexpr auto kM = DisplayEvent::MonitorConfigurationChanged;
constexpr auto kD = DisplayEvent::DeviceConfigurationChanged;

/// The events one callback saw.
struct Recorder {
    orvik_monitor::DisplayCallback callback() {
        return [this](DisplayEvent e) {
            std::lock_guard lock(mutex);
            seen.push_back(e);
        };
    }
    std::vector<DisplayEvent> events() const {
        std::lock_guard lock(mutex);
        return seen;
    }
    mutable std::mutex mutex;
    std::vector<DisplayEvent> seen;
};

TEST(UdevEvents, MapSubsystemAndActionToEvent) {
    struct Case {
        const char* subsystem;
        const char* action;
        std::optional<DisplayEvent> expected;
    };
    const Case cases[] = {
        {"drm", "change", kM}, {"drm", "add", kD},        {"drm", "remove", kD},
        {"hidraw", "add", kD}, {"hidraw", "remove", kD},  {"hidraw", "change", {}},
        {"i2c", "add", kD},    {"i2c-dev", "remove", kD}, {"i2c", "bind", {}},
        {"usb", "add", {}},    {"input", "change", {}},   {"drm", "bind", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.subsystem) + " " + c.action);
        EXPECT_EQ(orvik_monitor::event_for_udev(c.subsystem, c.action), c.expected);
    }
}

TEST(LinuxEventSources, MissingSourcesAreLoggedAndTheListenerKeepsWorking) {
    orvik_logger::ScopedCapture capture;
    VirtualClock clock;
    DisplayEventListener listener(clock);
    orvik_monitor::LinuxEventSourceOptions options;
    options.xrandr = false;
    options.udev = false;
    options.system_bus_address = "unix:path=/nonexistent/nyra-test-bus";
    listener.attach_source(orvik_monitor::start_linux_event_sources(listener, options));
    EXPECT_TRUE(capture.contains_text("Cannot connect to the system bus"));

    Recorder rec;
    listener.add_callback(rec.callback());
    listener.raise(kD);
    listener.sync();
    EXPECT_EQ(rec.events(), (std::vector{kD}));
}

}  // namespace
