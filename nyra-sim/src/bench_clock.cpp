/*
 * A clock that runs with real time but jumps ahead when asked to sleep. Sleeps add to an offset,
 * and threads waiting for a deadline are woken to work out what is left.
 */
#include "nyra_sim/bench_clock.hpp"

#include <algorithm>
#include <chrono>

namespace nyra::sim {

std::string_view to_string(ClockMode mode) {
    return mode == ClockMode::Virtual ? "virtual" : "real";
}

std::optional<ClockMode> parse_clock_mode(std::string_view text) {
    if (text == "virtual") return ClockMode::Virtual;
    if (text == "real") return ClockMode::Real;
    return std::nullopt;
}

orvik_core::Instant SkippingClock::now() const {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::now() + skipped_;
}

void SkippingClock::sleep_for(orvik_core::Duration d) {
    if (d <= orvik_core::Duration::zero()) return;
    {
        std::lock_guard lock(mutex_);
        skipped_ += d;
    }
    // Outside mutex_: a waiter holds its own mutex while now() takes mutex_, and waking takes the
    // waiter's mutex.
    wake_waiters();
}

bool SkippingClock::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             orvik_core::Duration d, const std::function<bool()>& ready) {
    // Waits briefly in real time so other threads can act, then skips the rest: 5 s with a 10 ms
    // slice skips about 4.99 s.
    const auto slice = std::min(d, real_wait_slice_);
    const auto start = std::chrono::steady_clock::now();
    if (cv.wait_for(lock, slice, ready)) return true;
    const auto waited = std::chrono::steady_clock::now() - start;
    // sleep_for() may lock this very mutex while waking waiters.
    lock.unlock();
    sleep_for(d - waited);
    lock.lock();
    return ready();
}

bool SkippingClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                               orvik_core::Instant deadline, const std::function<bool()>& ready) {
    // As in VirtualClock: registration drops the caller's lock first, since wake_waiters takes
    // waiters_mutex_ and then the waiter's mutex.
    lock.unlock();
    std::list<Waiter>::iterator self;
    {
        std::lock_guard guard(waiters_mutex_);
        self = waiters_.insert(waiters_.end(), Waiter{lock.mutex(), &cv});
    }
    lock.lock();
    for (;;) {
        if (ready()) break;
        const auto left = deadline - now();
        if (left <= orvik_core::Duration::zero()) break;
        // A skip by another thread notifies cv, and the time left is worked out again.
        cv.wait_for(lock, left);
    }
    // Dropped again, for the same lock order as at registration.
    lock.unlock();
    {
        std::lock_guard guard(waiters_mutex_);
        waiters_.erase(self);
    }
    lock.lock();
    return ready();
}

orvik_core::Duration SkippingClock::skipped() const {
    std::lock_guard lock(mutex_);
    return skipped_;
}

void SkippingClock::wake_waiters() {
    std::lock_guard guard(waiters_mutex_);
    for (const Waiter& w : waiters_) {
        // Holding the waiter's mutex keeps the notice from falling between its time check and its
        // wait.
        std::lock_guard lock(*w.mutex);
        w.cv->notify_all();
    }
}

}  // namespace nyra::sim
