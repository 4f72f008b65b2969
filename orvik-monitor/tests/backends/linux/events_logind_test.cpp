// Sleep and resume through logind's PrepareForSleep, with a fake logind on a private bus.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <orvik_core/clock.hpp>

#include "orvik_monitor/events.hpp"
#include "orvik_monitor/linux.hpp"

using orvik_monitor::DisplayEvent;

namespace orvik_monitor {
// Failure messages name the events.
static void PrintTo(DisplayEvent e, std::ostream* os) {
    *os << debug(e);
}
}  // namespace orvik_monitor

namespace {

constexpr auto kRealTimeout = std::chrono::seconds(10);

constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

/// A dbus-daemon of our own, ended when the object goes.
class PrivateBus {
  public:
    PrivateBus() {
        dir_ = std::filesystem::temp_directory_path() /
               ("nyra-bus-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
        std::filesystem::create_directories(dir_);
        const auto config = dir_ / "bus.conf";
        std::ofstream(config) << kBusConfig;

        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            const std::string config_arg = "--config-file=" + config.string();
            execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), "--print-address=1",
                   "--nofork", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The daemon prints its address once it listens.
        std::string line;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(fds[0]);
        address_ = line;
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& address() const { return address_; }

  private:
    static inline int counter_ = 0;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::string address_;
};

/// The fake logind: owns org.freedesktop.login1 and emits PrepareForSleep on request.
class FakeLogind {
  public:
    explicit FakeLogind(const std::string& address) {
        int rc = sd_bus_new(&bus_);
        if (rc >= 0) rc = sd_bus_set_address(bus_, address.c_str());
        if (rc >= 0) rc = sd_bus_set_bus_client(bus_, 1);
        if (rc >= 0) rc = sd_bus_start(bus_);
        if (rc >= 0)
            rc = sd_bus_add_object_vtable(bus_, &slot_, "/org/freedesktop/login1",
                                          "org.freedesktop.login1.Manager", kVtable, nullptr);
        if (rc >= 0) rc = sd_bus_request_name(bus_, "org.freedesktop.login1", 0);
        ok_ = rc >= 0;
    }
    ~FakeLogind() {
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }
    bool emit_prepare_for_sleep(bool starting) {
        const int rc =
            sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               "PrepareForSleep", "b", static_cast<int>(starting));
        return rc >= 0 && sd_bus_flush(bus_) >= 0;
    }

  private:
    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    bool ok_ = false;
};

class EventsCollector {
  public:
    orvik_monitor::DisplayCallback callback() {
        return [this](DisplayEvent e) {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
            cv_.notify_all();
        };
    }
    /// The events once there are `n` of them (or what came within the real-time guard).
    std::vector<DisplayEvent> wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, kRealTimeout, [&] { return events_.size() >= n; });
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<DisplayEvent> events_;
};

TEST(LogindSleep, PrepareForSleepBecomesSleepThenResume) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.ok());

    orvik_core::VirtualClock clock;
    orvik_monitor::DisplayEventListener listener(clock);
    EventsCollector collector;
    listener.add_callback(collector.callback());
    orvik_monitor::LinuxEventSourceOptions options;
    options.xrandr = false;
    options.udev = false;
    options.system_bus_address = bus.address();
    listener.attach_source(orvik_monitor::start_linux_event_sources(listener, options));

    ASSERT_TRUE(logind.emit_prepare_for_sleep(true));
    EXPECT_EQ(collector.wait_for(1), (std::vector{DisplayEvent::Sleep}));
    ASSERT_TRUE(logind.emit_prepare_for_sleep(false));
    EXPECT_EQ(collector.wait_for(2), (std::vector{DisplayEvent::Sleep, DisplayEvent::Resume}));
}

TEST(LogindSleep, SignalFromAnotherSenderIsIgnored) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    // An impostor emits first without owning the logind name; the real one follows.
    sd_bus* impostor = nullptr;
    ASSERT_GE(sd_bus_new(&impostor), 0);
    ASSERT_GE(sd_bus_set_address(impostor, bus.address().c_str()), 0);
    ASSERT_GE(sd_bus_set_bus_client(impostor, 1), 0);
    ASSERT_GE(sd_bus_start(impostor), 0);
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.ok());

    orvik_core::VirtualClock clock;
    orvik_monitor::DisplayEventListener listener(clock);
    EventsCollector collector;
    listener.add_callback(collector.callback());
    orvik_monitor::LinuxEventSourceOptions options;
    options.xrandr = false;
    options.udev = false;
    options.system_bus_address = bus.address();
    listener.attach_source(orvik_monitor::start_linux_event_sources(listener, options));

    ASSERT_GE(sd_bus_emit_signal(impostor, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "PrepareForSleep", "b", 1),
              0);
    // The bus handles one connection's messages in order: once this call is answered, the
    // impostor's signal has been routed, ahead of anything logind sends next.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(impostor, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetId", &error, &reply, ""),
              0);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    ASSERT_TRUE(logind.emit_prepare_for_sleep(false));
    EXPECT_EQ(collector.wait_for(1), (std::vector{DisplayEvent::Resume}));
    sd_bus_flush_close_unref(impostor);
}

}  // namespace
