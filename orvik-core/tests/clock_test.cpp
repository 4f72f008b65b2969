/*
 * Checks a clock whose time moves only when told to: sleep_for returns at once, having moved now()
 * and the slept total forward, while advance moves now() alone.
 */
#include "orvik_core/clock.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;
using orvik_core::VirtualClock;

TEST(VirtualClock, SleepAdvancesInstantlyAndIsRecorded) {
    VirtualClock clock;
    const auto start = clock.now();
    clock.sleep_for(500ms);
    clock.sleep_for(100ms);
    EXPECT_EQ(clock.now() - start, 600ms);
    EXPECT_EQ(clock.total_slept(), 600ms);
    // Passing time without sleeping: now() reaches 500 + 100 + 1000 = 1600 ms, the slept total
    // stays at 600 ms.
    clock.advance(1s);
    EXPECT_EQ(clock.now() - start, 1600ms);
    EXPECT_EQ(clock.total_slept(), 600ms);
}

TEST(VirtualClock, ConcurrentSleepersKeepTimeMonotonicAndEachSleepLastsItsDuration) {
    VirtualClock clock;
    std::vector<std::thread> threads;
    std::atomic<bool> violated{false};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                const auto before = clock.now();
                clock.sleep_for(10ms);
                const auto after = clock.now();
                // Other threads may push the clock further in between, so the difference can
                // exceed 10 ms but must not fall below it.
                if (after - before < 10ms) violated = true;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(violated.load());
    EXPECT_EQ(clock.total_slept(), 4 * 1000 * 10ms);
}
