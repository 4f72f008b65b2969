#pragma once
// The hidden listener window: a top-level window (never shown) on a thread of its own, so the
// system sends it the display-change, device-change and power broadcasts. What each message
// means is decided by event_of_message, apart from the window; the window raises the events on
// the DisplayEventListener, whose timer (on its injected clock) gives DisplayConfigurationLookup
// a second after the last change. Log target "orvik_monitor::windows::enumerator_thread".

#include <windows.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "orvik_monitor/events.hpp"

namespace orvik_monitor::windows {

/// Power broadcast codes that raise an event.
inline constexpr WPARAM kPowerSuspend = 4;           // PBT_APMSUSPEND
inline constexpr WPARAM kPowerResumeAutomatic = 18;  // PBT_APMRESUMEAUTOMATIC

/// The event a window message raises: a display change MonitorConfigurationChanged, a device
/// change DeviceConfigurationChanged, the suspend and automatic-resume broadcasts Sleep and
/// Resume; none for every other message and other power codes.
std::optional<DisplayEvent> event_of_message(UINT message, WPARAM wparam);

/// The window and its thread; raises on a DisplayEventListener.
class ListenerWindow final : public EventSource {
  public:
    /// Creates the window (blocking until it exists or has failed). `error` says what failed.
    ListenerWindow(DisplayEventListener& listener, std::string& error);
    /// Closes the window and joins its thread.
    ~ListenerWindow() override;
    ListenerWindow(const ListenerWindow&) = delete;
    ListenerWindow& operator=(const ListenerWindow&) = delete;

    /// The window, or null when it could not be created.
    HWND window() const { return window_; }

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run(std::string& error, std::promise<HWND>& ready);

    DisplayEventListener& listener_;
    HWND window_ = nullptr;
    std::thread thread_;
};

}  // namespace orvik_monitor::windows
