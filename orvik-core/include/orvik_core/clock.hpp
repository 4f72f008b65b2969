#pragma once
// The one clock every mandated wait goes through. Production code uses the steady clock;
// tests use a virtual clock that advances instantly so protocol waits cost no real time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>

namespace orvik_core {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    /// Current instant. Thread-safe.
    virtual Instant now() const = 0;
    /// Blocks the calling thread for at least `d` of this clock's time. Thread-safe.
    virtual void sleep_for(Duration d) = 0;
    /// Waits on `cv` (with `lock` held on entry and on return) until `ready()` holds or `d` of
    /// this clock's time has passed; returns `ready()`. Whoever makes `ready()` true notifies
    /// `cv` under the same mutex. This base form waits in real time.
    virtual bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          Duration d, const std::function<bool()>& ready) {
        return cv.wait_for(lock, d, ready);
    }
    /// Waits on `cv` (with `lock` held on entry and on return) until `ready()` holds or this
    /// clock reaches `deadline`; returns `ready()`. Whoever makes `ready()` true notifies `cv`.
    /// Unlike wait_for, the waiter never moves a virtual clock itself: it waits for other threads
    /// (a test) to move it. This base form waits in real time.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            Instant deadline, const std::function<bool()>& ready);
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
    /// Virtual time does not pass while a thread blocks: unless `ready()` already holds, the
    /// wait sleeps `d` (returning at once, the clock moved on) and checks `ready()` again.
    bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration d,
                  const std::function<bool()>& ready) override {
        (void)cv;
        if (ready()) return true;
        lock.unlock();
        sleep_for(d);
        lock.lock();
        return ready();
    }
    /// Returns when `ready()` holds or when sleep_for/advance from other threads move the clock
    /// to `deadline`; never waits in real time for time to pass. sleep_for and advance must not
    /// be called while holding a mutex that a pending wait_until uses (they lock it to wake the
    /// waiter).
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    Instant deadline, const std::function<bool()>& ready) override;
    /// Moves the clock forward by `d` (tests driving time from outside).
    void advance(Duration d);
    /// Sum of all durations passed to sleep_for so far (what the code asked to wait).
    Duration total_slept() const;

  private:
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable* cv;
    };
    void wake_waiters();

    mutable std::mutex mutex_;
    Instant now_;
    Duration slept_{0};
    std::mutex waiters_mutex_;  // taken before a waiter's mutex, never while holding mutex_
    std::list<Waiter> waiters_;
};

}  // namespace orvik_core
