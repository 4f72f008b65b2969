#include "orvik_core/clock.hpp"

#include <thread>

namespace orvik_core {

Instant SteadyClock::now() const {
    return std::chrono::steady_clock::now();
}

void SteadyClock::sleep_for(Duration d) {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

bool Clock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       Instant deadline, const std::function<bool()>& ready) {
    return cv.wait_until(lock, deadline, ready);
}

Clock& steady_clock() {
    static SteadyClock clock;
    return clock;
}

VirtualClock::VirtualClock(Instant start) : now_(start) {}

Instant VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void VirtualClock::sleep_for(Duration d) {
    {
        std::lock_guard lock(mutex_);
        if (d < Duration::zero()) d = Duration::zero();
        slept_ += d;
        const Instant wake = now_ + d;
        if (wake > now_) now_ = wake;
    }
    wake_waiters();
}

void VirtualClock::advance(Duration d) {
    {
        std::lock_guard lock(mutex_);
        if (d > Duration::zero()) now_ += d;
    }
    wake_waiters();
}

void VirtualClock::wake_waiters() {
    // Taking each waiter's mutex before notifying closes the gap between a waiter reading the
    // time and blocking on its condition variable, so no move of the clock is missed.
    std::lock_guard guard(waiters_mutex_);
    for (const Waiter& w : waiters_) {
        std::lock_guard lock(*w.mutex);
        w.cv->notify_all();
    }
}

bool VirtualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                              Instant deadline, const std::function<bool()>& ready) {
    // Registration drops the caller's lock first: wake_waiters takes waiters_mutex_ and then the
    // waiter's mutex, so holding both the other way round here would deadlock.
    lock.unlock();
    std::list<Waiter>::iterator self;
    {
        std::lock_guard guard(waiters_mutex_);
        self = waiters_.insert(waiters_.end(), Waiter{lock.mutex(), &cv});
    }
    lock.lock();
    while (!ready() && now() < deadline) cv.wait(lock);
    lock.unlock();
    {
        std::lock_guard guard(waiters_mutex_);
        waiters_.erase(self);
    }
    lock.lock();
    return ready();
}

Duration VirtualClock::total_slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
}

}  // namespace orvik_core
