/*
 * Runs actions once a clock reaches their time, on a thread of its own. at() queues an action and
 * wakes the thread, which waits for the earliest deadline; settle() runs what is due on the
 * caller's thread instead. mutex_ guards the queue, and run_mutex_ lets one batch run at a time.
 */
#include "nyra_sim/return_timing.hpp"

#include <vector>

namespace nyra::sim {

ReturnTimer::ReturnTimer(orvik_core::Clock& clock) : clock_(clock) {
    thread_ = std::thread([this] { run(); });
}

ReturnTimer::~ReturnTimer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void ReturnTimer::at(orvik_core::Instant when, std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        due_.emplace(when, std::move(action));
    }
    cv_.notify_all();
}

void ReturnTimer::settle() {
    std::unique_lock lock(mutex_);
    run_due(lock);
}

void ReturnTimer::run_due(std::unique_lock<std::mutex>& lock) {
    // Actions run without the queue's lock (they may schedule more), one batch at a time.
    lock.unlock();
    // Waits for a batch the other thread has begun, so settle() does not return in the middle of
    // it.
    std::lock_guard running(run_mutex_);
    std::vector<std::function<void()>> actions;
    lock.lock();
    const auto now = clock_.now();
    while (!due_.empty() && due_.begin()->first <= now) {
        actions.push_back(std::move(due_.begin()->second));
        due_.erase(due_.begin());
    }
    lock.unlock();
    for (auto& action : actions) action();
    lock.lock();
}

void ReturnTimer::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (due_.empty()) {
            cv_.wait(lock, [this] { return stop_ || !due_.empty(); });
            continue;
        }
        const auto deadline = due_.begin()->first;
        // Also wakes when the earliest entry changes, so an action added for a sooner time is not
        // held to the old deadline.
        clock_.wait_until(lock, cv_, deadline, [this, deadline] {
            return stop_ || due_.empty() || due_.begin()->first != deadline;
        });
        if (!stop_) run_due(lock);
    }
}

}  // namespace nyra::sim
