#pragma once
// When a unit that dropped off the bus comes back: the DDC units' monitors return to the host
// at the instant their absence ends on the bench's clock. A thread of the timer waits for that
// instant; `settle` runs what is due at once on the caller's thread, so tests that advance a
// virtual clock know the returns have happened.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <orvik_core/clock.hpp>

namespace nyra::sim {

class ReturnTimer {
  public:
    /// `clock` must outlive the timer.
    explicit ReturnTimer(orvik_core::Clock& clock);
    ~ReturnTimer();
    ReturnTimer(const ReturnTimer&) = delete;
    ReturnTimer& operator=(const ReturnTimer&) = delete;

    /// Runs `action` once the clock reaches `when`, on the timer's thread or in `settle`.
    void at(orvik_core::Instant when, std::function<void()> action);
    /// Runs every action due now; when it returns, none is running or due.
    void settle();

  private:
    void run();
    void run_due(std::unique_lock<std::mutex>& lock);

    orvik_core::Clock& clock_;
    std::mutex mutex_;
    std::mutex run_mutex_;  // held while actions run
    std::condition_variable cv_;
    std::multimap<orvik_core::Instant, std::function<void()>> due_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace nyra::sim
