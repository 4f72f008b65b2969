#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform.hpp"

namespace nyra_tool {

bool stdout_is_terminal() {
    // A console has a console mode; a pipe, a file or a terminal emulator's pipe has none.
    DWORD mode = 0;
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode) != 0;
}

// The console's control events (Ctrl-C, Ctrl-Break, the console window closing, log-off and
// shut-down) arrive on a thread the system starts for the handler. The handler tells the waiting
// StopSignals and answers TRUE, so the process is not ended by the default handler. Only one
// StopSignals is alive at a time; the handler finds it through this pointer.
namespace {

struct StopRequest {
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
};

std::atomic<StopRequest*> g_waiting{nullptr};

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            StopRequest* state = g_waiting.load();
            if (state == nullptr) return FALSE;
            std::lock_guard lock(state->mutex);
            state->stopped = true;
            state->cv.notify_all();
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

struct StopSignals::State : StopRequest {};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
    g_waiting.store(state_.get());
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignals::~StopSignals() {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    g_waiting.store(nullptr);
}

void StopSignals::wait(orvik_core::Clock& clock, std::optional<orvik_core::Duration> limit) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (limit) {
        clock.wait_until(lock, s.cv, clock.now() + *limit, [&s] { return s.stopped; });
    } else {
        s.cv.wait(lock, [&s] { return s.stopped; });
    }
}

}  // namespace nyra_tool
