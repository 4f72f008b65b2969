#include "orvik_core/clock.hpp"

#include <thread>

namespace orvik::core {

Instant SteadyClock::now() const {
    return std::chrono::steady_clock::now();
}

void SteadyClock::sleep_for(Duration d) {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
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
    std::lock_guard lock(mutex_);
    if (d < Duration::zero()) d = Duration::zero();
    slept_ += d;
    const Instant wake = now_ + d;
    if (wake > now_) now_ = wake;
}

void VirtualClock::advance(Duration d) {
    std::lock_guard lock(mutex_);
    if (d > Duration::zero()) now_ += d;
}

Duration VirtualClock::total_slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
}

}  // namespace orvik::core
