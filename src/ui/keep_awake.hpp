#pragma once
// Keeps the machine and its screens awake while the window's loop runs, so that a long test
// run is not interrupted by sleep or the screen saver.
//
// Linux: a logind inhibitor lock ("sleep:idle", mode "block") on the system bus, held as long as
// its file descriptor stays open, and the desktop's screen-saver inhibition on the session bus
// (Inhibit, then UnInhibit with its cookie on release), which keeps the display on. A missing
// bus or service is not an error: that part of the request then holds nothing.

#include <optional>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

namespace nyra_test_gui::ui {

inline constexpr const char* kKeepAwakeReason =
    "The Nyra test suite needs the system to stay on to complete testing.";

class KeepAwake {
  public:
    /// Uses the system and session buses of the session.
    KeepAwake();
    /// Uses the given connections (tests give private buses).
    KeepAwake(QDBusConnection system_bus, QDBusConnection session_bus);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    /// Takes the request unless it is held already. Blocks for at most a few seconds per bus.
    void take();
    /// Releases what take() obtained; does nothing when the request is not held.
    void release();
    bool held() const { return held_; }

  private:
    void inhibit_logind();
    void inhibit_screensaver();

    QDBusConnection system_bus_;
    QDBusConnection session_bus_;
    std::optional<QDBusUnixFileDescriptor> logind_lock_;
    std::optional<quint32> screensaver_cookie_;
    bool held_ = false;
};

}  // namespace nyra_test_gui::ui
