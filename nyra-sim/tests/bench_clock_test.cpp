// The bench's virtual clock in a live process: sleeps are skipped at once, and a thread that
// waits for another (the display listener's debounce) is woken by those skips instead of
// waiting for real time or spinning.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <orvik_monitor/events.hpp>

#include "nyra_sim/bench.hpp"
#include "nyra_sim/bench_clock.hpp"

namespace {

using namespace std::chrono_literals;
using nyra::sim::SkippingClock;
using orvik_monitor::DisplayEvent;

TEST(SkippingClock, SleepsMoveTheClockAtOnceAndAddUp) {
    SkippingClock clock;
    const auto real_start = std::chrono::steady_clock::now();
    const auto start = clock.now();
    for (int i = 0; i < 9000; ++i) clock.sleep_for(50ms);  // a DDC firmware update's pacing
    clock.sleep_for(-5s);                                  // never backwards
    EXPECT_GE(clock.now() - start, 450s);
    EXPECT_EQ(clock.skipped(), 450s);
    // Far less than one second of real time went by (generous for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, 30s);
}

TEST(SkippingClock, WaitForReturnsReadyAtOnceOrSkipsTheRest) {
    SkippingClock clock(0ns);  // no real wait before the skip
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock lock(mutex);

    const auto before = clock.now();
    EXPECT_TRUE(clock.wait_for(lock, cv, 5s, [] { return true; }));
    EXPECT_EQ(clock.skipped(), 0s);

    EXPECT_FALSE(clock.wait_for(lock, cv, 5s, [] { return false; }));
    EXPECT_GE(clock.now() - before, 5s);
    EXPECT_TRUE(lock.owns_lock());
}

TEST(SkippingClock, WaitForSeesAnAnswerGivenByAnotherThreadWithinItsSlice) {
    SkippingClock clock(10s);  // the answer comes long before the slice ends
    std::mutex mutex;
    std::condition_variable cv;
    bool answered = false;
    std::thread answerer([&] {
        std::lock_guard lock(mutex);
        answered = true;
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(clock.wait_for(lock, cv, 5s, [&] { return answered; }));
    lock.unlock();
    answerer.join();
    EXPECT_EQ(clock.skipped(), 0s);
}

TEST(SkippingClock, WaitUntilWakesWhenAnotherThreadSkipsPastTheDeadline) {
    SkippingClock clock;
    std::mutex mutex;
    std::condition_variable cv;
    const auto deadline = clock.now() + 1h;  // an hour of real time would fail the test run
    bool returned = false;
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        returned = !clock.wait_until(lock, cv, deadline, [] { return false; });
    });
    clock.sleep_for(1h);
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_GE(clock.now(), deadline);
}

TEST(SkippingClock, TheListenersLookupComesOnceTheWaitsAreSkipped) {
    SkippingClock clock;
    orvik_monitor::DisplayEventListener listener(clock);
    std::mutex mutex;
    std::condition_variable cv;
    int lookups = 0;
    listener.add_callback([&](DisplayEvent event) {
        if (event != DisplayEvent::DisplayConfigurationLookup) return;
        std::lock_guard lock(mutex);
        ++lookups;
        cv.notify_all();
    });
    listener.raise(DisplayEvent::MonitorConfigurationChanged);
    listener.sync();
    // A unit's protocol waits on the bench skip past the one-second debounce.
    clock.sleep_for(orvik_monitor::kLookupDelay);
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return lookups > 0; });
    EXPECT_EQ(lookups, 1);
}

}  // namespace
