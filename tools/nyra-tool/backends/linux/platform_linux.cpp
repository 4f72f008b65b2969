#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform.hpp"

namespace nyra_tool {

std::vector<std::string> command_line(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) != 0;
}

// SIGINT and SIGTERM stay blocked in every thread of the process (threads inherit the mask of
// the thread that starts them), so a watcher thread takes them with sigwait instead of the
// process dying of them.
struct StopSignals::State {
    sigset_t set{};
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
    sigemptyset(&state_->set);
    sigaddset(&state_->set, SIGINT);
    sigaddset(&state_->set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &state_->set, nullptr);
}

StopSignals::~StopSignals() = default;

void StopSignals::wait(orvik_core::Clock& clock, std::optional<orvik_core::Duration> limit) {
    State& s = *state_;
    const auto deadline = limit ? std::optional(clock.now() + *limit) : std::nullopt;
    std::thread watcher([&s] {
        int signal = 0;
        sigwait(&s.set, &signal);
        std::lock_guard lock(s.mutex);
        s.stopped = true;
        s.cv.notify_all();
    });
    {
        std::unique_lock lock(s.mutex);
        if (deadline) {
            clock.wait_until(lock, s.cv, *deadline, [&s] { return s.stopped; });
        } else {
            s.cv.wait(lock, [&s] { return s.stopped; });
        }
        // The time is up: wake the watcher with a signal of its own, which stays blocked and so
        // is taken by its sigwait rather than delivered.
        if (!s.stopped) pthread_kill(watcher.native_handle(), SIGTERM);
    }
    watcher.join();
}

}  // namespace nyra_tool
