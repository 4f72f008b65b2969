#pragma once
// The clock of a bench that runs on virtual time in a live process (the window, nyra-tool): every
// protocol wait the station makes on it (packet pacing, slot saves, re-open waits, the 3 s and
// 10 s test sleeps, monitor searches) is skipped at once, so a whole test run takes seconds.
//
// Unlike orvik_core::VirtualClock, which tests drive, nothing in a live process moves time
// from outside: this clock runs with the steady clock and jumps forward over every sleep. A
// thread that waits for another (the display listener's debounce, a display-change wait) still
// waits in real time, but no longer than the time left once the skips are counted, so nothing
// stalls and nothing spins. Give it to the backends only: an idle poll loop on it (the worker's)
// would never sleep.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>

#include <orvik_core/clock.hpp>

namespace nyra::sim {

/// Name of the environment variable that picks the bench's clock ("virtual" or "real"); it wins
/// over the scenario's "clock" member. The real host ignores it.
inline constexpr std::string_view kClockVariable = "NYRA_SIM_CLOCK";

/// Which clock a bench's waits run on.
enum class ClockMode : std::uint8_t {
    /// The clock the caller gives (the steady clock in a live process).
    Real,
    /// Protocol waits are skipped (SkippingClock), unless the caller's clock is already virtual.
    Virtual,
};
std::string_view to_string(ClockMode mode);
/// "virtual" or "real"; none for another text.
std::optional<ClockMode> parse_clock_mode(std::string_view text);

class SkippingClock final : public orvik_core::Clock {
  public:
    static constexpr orvik_core::Duration kRealWaitSlice = std::chrono::milliseconds(50);

    /// `real_wait_slice`: how long wait_for waits in real time before it skips the rest.
    explicit SkippingClock(orvik_core::Duration real_wait_slice = kRealWaitSlice)
        : real_wait_slice_(real_wait_slice) {}

    /// The steady clock's instant plus every duration skipped so far.
    orvik_core::Instant now() const override;
    /// Returns at once, the clock moved on by `d`; waiters whose deadline that passes wake.
    void sleep_for(orvik_core::Duration d) override;
    /// Waits in real time for at most the real-wait slice (other threads of the process, such as
    /// the display listener, get to act), then skips what is left of `d`.
    bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  orvik_core::Duration d, const std::function<bool()>& ready) override;
    /// Waits in real time until `ready()` or until the clock (real time plus skips) reaches
    /// `deadline`.
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    orvik_core::Instant deadline, const std::function<bool()>& ready) override;

    /// Sum of the durations skipped (what the code asked to wait).
    orvik_core::Duration skipped() const;

  private:
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable* cv;
    };
    void wake_waiters();

    const orvik_core::Duration real_wait_slice_;
    mutable std::mutex mutex_;
    orvik_core::Duration skipped_{0};
    std::mutex waiters_mutex_;  // taken before a waiter's mutex, never while holding mutex_
    std::list<Waiter> waiters_;
};

}  // namespace nyra::sim
