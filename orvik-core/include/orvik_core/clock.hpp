#pragma once
// The one clock every mandated wait goes through. Production code uses the steady clock;
// tests use a virtual clock that advances instantly so protocol waits cost no real time.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvik::core {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    /// Current instant. Thread-safe.
    virtual Instant now() const = 0;
    /// Blocks the calling thread for at least `d` of this clock's time. Thread-safe.
    virtual void sleep_for(Duration d) = 0;
};

/// The real, monotonic clock.
class SteadyClock final : public Clock {
  public:
    Instant now() const override;
    void sleep_for(Duration d) override;
};

/// The process-wide steady clock (production default).
Clock& steady_clock();

/// Virtual time for tests. `sleep_for(d)` returns at once and moves the clock to at least the
/// caller's wake instant (call instant + d), never backwards. With several threads sleeping,
/// each sleep still lasts at least `d` of virtual time and the clock stays monotonic.
class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(Instant start = Instant{} + std::chrono::hours(1));
    Instant now() const override;
    void sleep_for(Duration d) override;
    /// Moves the clock forward by `d` (tests driving time from outside).
    void advance(Duration d);
    /// Sum of all durations passed to sleep_for so far (what the code asked to wait).
    Duration total_slept() const;

  private:
    mutable std::mutex mutex_;
    Instant now_;
    Duration slept_{0};
};

}  // namespace orvik::core
