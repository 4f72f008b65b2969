// The long waits of the test suite as an operator reads them: the texts, and how a wait is told
// (at its start, then at every whole second) without lasting a moment longer than its sleep, on
// the virtual clock.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvik_core/clock.hpp>

#include "nyra/device/device.hpp"
#include "nyra/device/progress.hpp"

namespace nyra::device {
namespace {

using namespace std::chrono_literals;

TEST(WaitText, SaysWhatTheWaitIsForAndHowLongItHasLasted) {
    struct Case {
        Wait wait;
        std::string text;
    };
    const Case cases[] = {
        {{WaitFor::Restart, 12s, std::nullopt, 0}, "Waiting for the unit to restart: 12 s"},
        {{WaitFor::DisplayChange, 2s, std::nullopt, 0},
         "Waiting for the unit to come back after the display-mode change: 2 s"},
        {{WaitFor::DisplaySettle, 1s, 3s, 0}, "Waiting for the display to settle: 1 s of 3 s"},
        {{WaitFor::StableScreen, 0s, 10s, 0}, "Waiting for the screen to stay stable: 0 s of 10 s"},
        {{WaitFor::Monitor, 3s, 10s, 10000}, "Looking for monitor 0x00002710: 3 s of 10 s"},
        {{WaitFor::AnyMonitor, 2s, 2s, 0}, "Looking for a Nyra monitor: 2 s of 2 s"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_string(c.wait), c.text);
}

/// The elapsed seconds of every report, and the instants they were made at.
struct Told {
    explicit Told(orvik_core::Clock& c) : clock(&c) {}
    orvik_core::Clock* clock;
    std::vector<std::chrono::seconds> elapsed;
    std::vector<orvik_core::Instant> at;
    WaitProgress callback() {
        return [this](const Wait& wait) {
            elapsed.push_back(wait.elapsed);
            at.push_back(clock->now());
        };
    }
};

TEST(WaitReporter, TellsEveryWholeSecondOfASleepAndSleepsExactlyItsLength) {
    struct Case {
        const char* name;
        orvik_core::Duration before;  // spent in the wait before the sleep (after a first tick)
        orvik_core::Duration sleep;
        std::vector<std::chrono::seconds> told;
    };
    const Case cases[] = {
        {"ten seconds from the start", 0s, 10s, {0s, 1s, 2s, 3s, 4s, 5s, 6s, 7s, 8s, 9s, 10s}},
        // Begun 750 ms into the wait: the next report is at the wait's first whole second, and
        // the sleep still ends 1 s after it began.
        {"one second begun mid-second", 750ms, 1s, {0s, 1s}},
        {"less than a second", 0s, 400ms, {0s}},
        {"nothing", 0s, 0s, {0s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvik_core::VirtualClock clock;
        Told told(clock);
        WaitReporter wait(clock, told.callback(), WaitFor::StableScreen, 10s);
        wait.tick();
        clock.advance(c.before);
        const auto slept_before = clock.total_slept();
        const auto start = clock.now();
        wait.sleep_for(c.sleep);
        EXPECT_EQ(clock.now() - start, c.sleep);
        EXPECT_EQ(clock.total_slept() - slept_before, c.sleep);
        EXPECT_EQ(told.elapsed, c.told);
        // Each report is made at the whole second it tells (from the wait's own start).
        for (std::size_t i = 1; i < told.at.size(); ++i)
            EXPECT_EQ(told.at[i] - told.at[0], told.elapsed[i]) << i;
    }
}

TEST(WaitReporter, WithoutACallbackOnlySleeps) {
    orvik_core::VirtualClock clock;
    WaitReporter wait(clock, {}, WaitFor::Restart);
    wait.tick();
    const auto start = clock.now();
    wait.sleep_for(2500ms);
    EXPECT_EQ(clock.now() - start, 2500ms);
}

TEST(WaitReporter, TicksTellAWholeSecondOnlyOnce) {
    orvik_core::VirtualClock clock;
    Told told(clock);
    WaitReporter wait(clock, told.callback(), WaitFor::Monitor, 10s, 10000);
    for (int i = 0; i < 6; ++i) {  // every 500 ms, as a monitor search scans
        wait.tick();
        clock.advance(500ms);
    }
    EXPECT_EQ(told.elapsed, (std::vector<std::chrono::seconds>{0s, 1s, 2s}));
}

TEST(FindAgain, IsOneWaitCountingTheSecondsUntilTheUnitIsBackOrItGivesUp) {
    struct Case {
        const char* name;
        int fails;                  // attempts that fail before one succeeds (30: none does)
        orvik_core::Duration each;  // how long an attempt takes
        std::chrono::seconds last;  // the last second told
        orvik_core::Duration lasts;
    };
    const Case cases[] = {
        {"back at the third attempt", 2, 0s, 3s, 3s},
        {"never back", 30, 0s, 30s, 30s},
        // A DDC open reads the unit's identity: 750 ms an attempt.
        {"back at the second slow attempt", 1, 750ms, 3s, 3500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvik_core::VirtualClock clock;
        Told told(clock);
        int attempts = 0;
        const auto start = clock.now();
        const auto found = find_again(
            clock, kFindAgain, "nyra::device",
            [&](int) -> std::expected<void, DeviceAccessError> {
                clock.sleep_for(c.each);
                if (attempts++ < c.fails)
                    return std::unexpected(
                        DeviceAccessError::of(DeviceAccessError::Kind::LostMonitor));
                return {};
            },
            told.callback(), WaitFor::Restart);
        EXPECT_EQ(found.has_value(), c.fails < 30);
        EXPECT_EQ(clock.now() - start, c.lasts);
        // Every whole second from 0 to the last, once each, in order.
        std::vector<std::chrono::seconds> seconds;
        for (auto s = 0s; s <= c.last; s += 1s) seconds.push_back(s);
        EXPECT_EQ(told.elapsed, seconds);
    }
}

TEST(NotBack, IsACommunicationErrorThatSaysTheUnitDidNotComeBack) {
    const DeviceAccessError reset = not_back(WaitFor::Restart);
    EXPECT_EQ(reset.kind, DeviceAccessError::Kind::CommunicationError);
    EXPECT_EQ(to_string(reset), "Communication error: The unit did not come back after its reset");
    EXPECT_EQ(debug(reset), R"(CommunicationError("The unit did not come back after its reset"))");
    EXPECT_TRUE(is_not_back(reset));
    EXPECT_EQ(not_back(WaitFor::DisplayChange).text,
              "The unit did not come back after the display-mode change");
    EXPECT_TRUE(is_not_back(not_back(WaitFor::DisplayChange)));

    // A plain communication error (a lost write) says nothing more and is not one of them.
    const auto plain = DeviceAccessError::of(DeviceAccessError::Kind::CommunicationError);
    EXPECT_FALSE(is_not_back(plain));
    EXPECT_EQ(to_string(plain), "Communication error");
    EXPECT_EQ(debug(plain), "CommunicationError");
}

}  // namespace
}  // namespace nyra::device
