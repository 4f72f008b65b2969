// Linux notification sources for the display change listener: XRandR screen and output changes,
// udev add/remove/change on drm, hidraw and i2c devices, and logind's PrepareForSleep. One thread
// polls all their file descriptors plus an eventfd that stops it.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <libudev.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <orvik_logger/logger.hpp>

#include "orvik_monitor/events.hpp"
#include "orvik_monitor/linux.hpp"

namespace orvik_monitor {

// Turns XRandR, udev and logind notifications into DisplayEvents raised on one
// DisplayEventListener. LinuxEventSources opens the requested sources in its constructor, and a
// source that fails to open is logged and left out while the rest go on. One thread then polls the
// opened sources and a stop eventfd, so the listener is called on that thread and has to outlive
// the returned object. X and the system bus are drained before each wait, udev is read one device
// per round, and event_for_udev decides which device events count. Destruction signals the eventfd
// and joins the thread before the sources are closed.
std::optional<DisplayEvent> event_for_udev(std::string_view subsystem, std::string_view action) {
    const bool watched =
        subsystem == "drm" || subsystem == "hidraw" || subsystem == "i2c" || subsystem == "i2c-dev";
    if (!watched) return std::nullopt;
    if (action == "add" || action == "remove") return DisplayEvent::DeviceConfigurationChanged;
    // The kernel reports a connector's hot-plug as a change of its drm card.
    if (action == "change" && subsystem == "drm") return DisplayEvent::MonitorConfigurationChanged;
    // Left over are pairs such as "change" on hidraw or "bind" on drm, which raise nothing.
    return std::nullopt;
}

namespace {

inline constexpr std::string_view kLogTarget = "orvik_monitor::linux::events";

// Takes a positive errno. The udev and sd-bus calls return it negated, so their callers pass -rc:
// a result of -13 is looked up as 13.
std::string os_error_text(int code) {
    return std::system_category().message(code);
}

/// XRandR notifications on the default X display.
class XrandrSource {
  public:
    ~XrandrSource() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    // True means display_ is connected and RandR events are selected. fd() and drain() use
    // display_ unchecked, so they may be called only after that.
    bool open() {
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') {
            ORVIK_INFO(kLogTarget, "No X display set, display changes come from udev only");
            return false;
        }
        display_ = XOpenDisplay(name);
        if (display_ == nullptr) {
            ORVIK_WARN(kLogTarget, "Cannot open X display {}, display changes come from udev only",
                       name);
            return false;
        }
        int error_base = 0;
        // The server assigns the extension's event numbers at run time. drain() recognises RandR
        // events by their offset from event_base_, so this has to succeed before events are read.
        if (!XRRQueryExtension(display_, &event_base_, &error_base)) {
            ORVIK_WARN(kLogTarget, "X display {} has no RandR extension", name);
            XCloseDisplay(display_);
            // Cleared so that the destructor does not close the same connection again.
            display_ = nullptr;
            return false;
        }
        XRRSelectInput(
            display_, DefaultRootWindow(display_),
            RRScreenChangeNotifyMask | RROutputChangeNotifyMask | RRCrtcChangeNotifyMask);
        // Xlib buffers requests; the flush sends the selection to the server now instead of with
        // some later call.
        XFlush(display_);
        ORVIK_DEBUG(kLogTarget, "Watching XRandR changes on {}", name);
        return true;
    }

    int fd() const { return ConnectionNumber(display_); }

    /// Reads every queued X event; true when one of them was a RandR change.
    bool drain() {
        bool changed = false;
        // XNextEvent blocks on an empty queue, so it is called only while XPending reports an
        // event. A burst of changes, such as one screen and two output events, collapses into a
        // single true.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == event_base_ + RRScreenChangeNotify) {
                // Xlib caches the screen's size and rotation; this call brings the cache in line
                // with the event.
                XRRUpdateConfiguration(&event);
                changed = true;
            } else if (event.type == event_base_ + RRNotify) {
                changed = true;
            }
        }
        return changed;
    }

  private:
    Display* display_ = nullptr;
    int event_base_ = 0;
};

/// udev monitor on the drm, hidraw and i2c subsystems.
class UdevSource {
  public:
    ~UdevSource() {
        if (monitor_ != nullptr) udev_monitor_unref(monitor_);
        if (udev_ != nullptr) udev_unref(udev_);
    }

    bool open() {
        udev_ = udev_new();
        if (udev_ == nullptr) {
            ORVIK_WARN(kLogTarget, "udev is not available, no device notifications");
            return false;
        }
        // The name "udev" selects events sent after the udev daemon has processed its rules, as
        // opposed to the raw "kernel" ones.
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (monitor_ == nullptr) {
            ORVIK_WARN(kLogTarget, "Cannot create a udev monitor, no device notifications");
            return false;
        }
        // The filters go in before receiving is enabled, since libudev installs them at that
        // point. One that cannot be added is logged, and the monitor carries on.
        for (const char* subsystem : {"drm", "hidraw", "i2c", "i2c-dev"}) {
            const int rc =
                udev_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem, nullptr);
            if (rc < 0) {
                ORVIK_WARN(kLogTarget, "Cannot filter udev events on {}: {}", subsystem,
                           os_error_text(-rc));
            }
        }
        const int rc = udev_monitor_enable_receiving(monitor_);
        if (rc < 0) {
            ORVIK_WARN(kLogTarget, "Cannot receive udev events: {}", os_error_text(-rc));
            return false;
        }
        return true;
    }

    int fd() const { return udev_monitor_get_fd(monitor_); }

    /// Reads one notification, if any, and returns the event it stands for.
    std::optional<DisplayEvent> receive() {
        // Null also covers a wake-up with nothing to read. The caller takes one device per round;
        // if more are queued, the next poll returns at once.
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (device == nullptr) return std::nullopt;
        const char* subsystem = udev_device_get_subsystem(device);
        const char* action = udev_device_get_action(device);
        // libudev may return null for either string, and a string_view must not be built from
        // null. The empty subsystem matches none of the watched ones, so it gives no event.
        auto event = event_for_udev(subsystem ? subsystem : "", action ? action : "");
        ORVIK_TRACE(kLogTarget, "udev {} {} {}", action ? action : "?", subsystem ? subsystem : "?",
                    udev_device_get_sysname(device) ? udev_device_get_sysname(device) : "?");
        // The subsystem, action and sysname strings belong to the device, so it is released after
        // their last use.
        udev_device_unref(device);
        return event;
    }

  private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

/// logind's PrepareForSleep(bool) signal: true before suspend, false after resume.
class LogindSource {
  public:
    explicit LogindSource(DisplayEventListener& listener) : listener_(listener) {}
    ~LogindSource() {
        // The match slot is released before the bus it is registered on.
        if (slot_ != nullptr) sd_bus_slot_unref(slot_);
        if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    }

    bool open(const std::string& address) {
        int rc = 0;
        // An empty address means the standard system bus. Otherwise the connection is built step
        // by step, each step running only if the one before succeeded, so rc keeps the first
        // error.
        if (address.empty()) {
            rc = sd_bus_open_system(&bus_);
        } else {
            rc = sd_bus_new(&bus_);
            if (rc >= 0) rc = sd_bus_set_address(bus_, address.c_str());
            // Marks the peer as a message bus, so that sd-bus performs the Hello handshake a bus
            // expects from its clients.
            if (rc >= 0) rc = sd_bus_set_bus_client(bus_, 1);
            if (rc >= 0) rc = sd_bus_start(bus_);
        }
        if (rc < 0) {
            ORVIK_WARN(kLogTarget, "Cannot connect to the system bus, no sleep notifications: {}",
                       os_error_text(-rc));
            return false;
        }
        // The bus keeps `this` as the callback's userdata, so the object must stay at the same
        // address until the slot is released.
        rc = sd_bus_match_signal(bus_, &slot_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "PrepareForSleep",
                                 &LogindSource::on_signal, this);
        if (rc < 0) {
            ORVIK_WARN(kLogTarget, "Cannot watch logind's PrepareForSleep: {}", os_error_text(-rc));
            return false;
        }
        return true;
    }

    int fd() const { return sd_bus_get_fd(bus_); }
    // The mask varies with the connection's state: it includes POLLOUT while output is queued. It
    // is therefore asked for again before each poll, with POLLIN as the fallback on error.
    short events() const {
        const int e = sd_bus_get_events(bus_);
        return static_cast<short>(e < 0 ? POLLIN : e);
    }

    /// Processes everything the bus connection has queued. False when the connection is gone.
    bool process() {
        // sd_bus_process handles at most one step per call, positive meaning there may be more and
        // 0 that nothing is left. on_signal runs inside this call, hence on the polling thread.
        for (;;) {
            const int rc = sd_bus_process(bus_, nullptr);
            if (rc < 0) {
                ORVIK_WARN(kLogTarget, "System bus connection lost: {}", os_error_text(-rc));
                return false;
            }
            if (rc == 0) return true;
        }
    }

  private:
    static int on_signal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LogindSource*>(userdata);
        // sd-bus stores a D-Bus boolean as an int, so a C++ bool would be too small here.
        int starting = 0;
        const int rc = sd_bus_message_read(message, "b", &starting);
        if (rc < 0) {
            ORVIK_WARN(kLogTarget, "Malformed PrepareForSleep signal: {}", os_error_text(-rc));
            return 0;
        }
        self->listener_.raise(starting ? DisplayEvent::Sleep : DisplayEvent::Resume);
        return 0;
    }

    DisplayEventListener& listener_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
};

class LinuxEventSources final : public EventSource {
  public:
    LinuxEventSources(DisplayEventListener& listener, const LinuxEventSourceOptions& options)
        : listener_(listener), logind_(listener) {
        // The sources are opened on the constructing thread before run() starts. Afterwards the
        // polling thread alone uses them and the has_ flags, which is why there is no lock.
        if (options.xrandr) has_x_ = x_.open();
        if (options.udev) has_udev_ = udev_.open();
        if (options.logind) has_bus_ = logind_.open(options.system_bus_address);
        stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_fd_ < 0) {
            ORVIK_ERROR(kLogTarget, "Cannot create the event sources' stop signal: {}",
                        os_error_text(errno));
            // Without a stop signal the thread could not be ended, so none is started and the
            // object raises no events.
            return;
        }
        thread_ = std::thread([this] { run(); });
    }

    ~LinuxEventSources() override {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            // A failed write leaves the thread running; it cannot fail for a valid eventfd.
            if (write(stop_fd_, &one, sizeof one) < 0) {
                ORVIK_ERROR(kLogTarget, "Cannot stop the event sources: {}", os_error_text(errno));
            }
            // The join comes before stop_fd_ is closed and before the source members are
            // destroyed, because run() uses them all. The object must not be destroyed from within
            // a listener callback, as the thread would then join itself.
            thread_.join();
        }
        if (stop_fd_ >= 0) close(stop_fd_);
    }

  private:
    void run() {
        for (;;) {
            // Rebuilt each round because the bus can drop out. With all sources the order is stop
            // 0, X 1, udev 2, bus 3; without X, x_at and udev_at are both 1, so an index counts
            // only together with its has_ flag.
            std::vector<pollfd> fds;
            fds.push_back({stop_fd_, POLLIN, 0});
            const std::size_t x_at = fds.size();
            if (has_x_) fds.push_back({x_.fd(), POLLIN, 0});
            const std::size_t udev_at = fds.size();
            if (has_udev_) fds.push_back({udev_.fd(), POLLIN, 0});
            // Xlib and sd-bus may hold messages they have already read off their sockets, which
            // poll would not report.
            if (has_x_ && x_.drain()) listener_.raise(DisplayEvent::MonitorConfigurationChanged);
            // Runs before the bus is added to the list, so a lost connection is not polled and the
            // events mask reflects the state after processing.
            if (has_bus_) has_bus_ = logind_.process();
            const std::size_t bus_at = fds.size();
            if (has_bus_) fds.push_back({logind_.fd(), logind_.events(), 0});

            const int rc = poll(fds.data(), fds.size(), -1);
            if (rc < 0) {
                const int code = errno;
                if (code == EINTR) continue;
                ORVIK_ERROR(kLogTarget, "Polling the event sources failed: {}",
                            os_error_text(code));
                return;
            }
            // Checked first, so a stop request wins over notifications that arrived in the same
            // round.
            if (fds[0].revents != 0) return;
            if (has_x_ && fds[x_at].revents != 0) {
                if (x_.drain()) listener_.raise(DisplayEvent::MonitorConfigurationChanged);
            }
            if (has_udev_ && fds[udev_at].revents != 0) {
                if (auto event = udev_.receive()) listener_.raise(*event);
            }
            if (has_bus_ && fds[bus_at].revents != 0) has_bus_ = logind_.process();
        }
    }

    DisplayEventListener& listener_;
    XrandrSource x_;
    UdevSource udev_;
    LogindSource logind_;
    bool has_x_ = false;
    bool has_udev_ = false;
    bool has_bus_ = false;
    int stop_fd_ = -1;
    std::thread thread_;
};

}  // namespace

// Does not report sources that failed to open; they show up only in the log. The options are read
// during the call and not kept.
std::unique_ptr<EventSource> start_linux_event_sources(DisplayEventListener& listener,
                                                       const LinuxEventSourceOptions& options) {
    return std::make_unique<LinuxEventSources>(listener, options);
}

}  // namespace orvik_monitor
