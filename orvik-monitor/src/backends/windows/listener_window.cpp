/*
 * Turns system broadcasts into DisplayEvents on a thread of its own. The constructor starts the
 * thread and blocks on a promise until run has a window or has failed; run then pumps messages,
 * procedure finds the object behind the window, and handle raises the event. Listener callbacks
 * are therefore started from the window's thread, not from the one that built the object. On
 * destruction a posted WM_CLOSE leads to WM_DESTROY, whose quit message ends the loop so that the
 * thread can be joined.
 */
#include "listener_window.hpp"

#include <future>

#include <orvik_logger/logger.hpp>

#include "orvik_monitor/windows.hpp"

namespace orvik_monitor::windows {

namespace {

inline constexpr std::string_view kLogTarget = "orvik_monitor::windows::enumerator_thread";
inline constexpr wchar_t kClassName[] = L"OrvikMonitorListener";

}  // namespace

std::optional<DisplayEvent> event_of_message(UINT message, WPARAM wparam) {
    switch (message) {
        case WM_DISPLAYCHANGE:
            return DisplayEvent::MonitorConfigurationChanged;
        case WM_DEVICECHANGE:
            return DisplayEvent::DeviceConfigurationChanged;
        case WM_POWERBROADCAST:
            if (wparam == kPowerSuspend) return DisplayEvent::Sleep;
            // The system may follow the automatic resume with a second code once a user is
            // present; that one raises nothing, so one wake-up gives one Resume.
            if (wparam == kPowerResumeAutomatic) return DisplayEvent::Resume;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

ListenerWindow::ListenerWindow(DisplayEventListener& listener, std::string& error)
    : listener_(listener) {
    std::promise<HWND> ready;
    std::future<HWND> created = ready.get_future();
    // error and ready are borrowed from the constructor's frame, so run must fulfil the promise
    // exactly once on each path, write error before that, and use neither afterwards.
    thread_ = std::thread([this, &error, &ready] { run(error, ready); });
    window_ = created.get();
    // With no window the thread is already returning; joined here, it leaves the destructor
    // nothing to do.
    if (window_ == nullptr) thread_.join();
}

ListenerWindow::~ListenerWindow() {
    // Posted rather than destroyed directly, because a window can be destroyed only by the thread
    // that created it. The listener must outlive the join below.
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
}

void ListenerWindow::run(std::string& error, std::promise<HWND>& ready) {
    const auto created = [&](HWND window) { ready.set_value(window); };
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (instance == nullptr) {
        error = "GetModuleHandleW failed";
        return created(nullptr);
    }
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &ListenerWindow::procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.lpszClassName = kClassName;
    if (RegisterClassExW(&window_class) == 0) {
        const DWORD code = GetLastError();
        // A class left by an earlier instance is reused. That works because procedure keeps no
        // state of its own and finds its object through the window.
        if (code != ERROR_CLASS_ALREADY_EXISTS) {
            error = "System class creation failed: " + std::to_string(code);
            return created(nullptr);
        }
    }
    // A top-level window, never shown: the broadcasts reach top-level windows only.
    HWND window = CreateWindowExW(0, kClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr,
                                  nullptr, instance, this);
    if (window == nullptr) {
        error = "Message only window creation failed";
        return created(nullptr);
    }
    created(window);
    ORVIK_DEBUG(kLogTarget, "Listening for display, device and power notifications");

    MSG message;
    // Zero is the quit message and -1 an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

LRESULT CALLBACK ListenerWindow::procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    if (message == WM_NCCREATE) {
        // lpCreateParams is the object pointer run gave to CreateWindowExW. Messages that arrive
        // before this one find no pointer and take the default handling.
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<ListenerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle(window, message, wparam, lparam);
}

LRESULT ListenerWindow::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // A change (re)starts the listener's one-second lookup timer.
    if (const auto event = event_of_message(message, wparam)) listener_.raise(*event);

    switch (message) {
        // WM_CLOSE has no case here: the default handling destroys the window, which brings this
        // message.
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_POWERBROADCAST:
        case WM_DEVICECHANGE:
            // Grants every query; the listener only watches.
            return TRUE;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace orvik_monitor::windows
