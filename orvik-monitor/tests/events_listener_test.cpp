/*
 * Tests DisplayEventListener, which hands raised display events to registered callbacks on its own
 * thread and sends one DisplayConfigurationLookup a second after the last configuration change.
 * Tests raise events and move a VirtualClock by hand, then call sync() to let the listener thread
 * catch up before looking at what a Recorder collected. ListenerTest gives each test a fresh clock
 * and listener, so callback ids start at 0 every time. The later tests cover the registry: ids,
 * adding and removing callbacks from inside a callback, and the log lines.
 */
#include "orvik_monitor/events.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include <orvik_core/clock.hpp>
#include <orvik_core/panic.hpp>
#include <orvik_logger/logger.hpp>

using namespace std::chrono_literals;
using orvik_core::Instant;
using orvik_core::VirtualClock;
using orvik_monitor::CallbackId;
using orvik_monitor::DisplayEvent;

namespace orvik_monitor {
// Failure messages name the events.
static void PrintTo(DisplayEvent e, std::ostream* os) {
    *os << debug(e);
}
}  // namespace orvik_monitor
using orvik_monitor::DisplayEventListener;

namespace {

constexpr auto kM = DisplayEvent::MonitorConfigurationChanged;
constexpr auto kD = DisplayEvent::DeviceConfigurationChanged;
constexpr auto kLookup = DisplayEvent::DisplayConfigurationLookup;

/// What one callback saw, with the virtual time of each call.
struct Recorder {
    struct Seen {
        DisplayEvent event;
        Instant at;
    };
    explicit Recorder(orvik_core::Clock& c) : clock(c) {}

    orvik_monitor::DisplayCallback callback() {
        // Holds a bare pointer to this Recorder, so the Recorder must outlive any delivery to it.
        // The lock is needed because calls arrive on the listener thread while the test thread
        // reads seen.
        return [this](DisplayEvent e) {
            std::lock_guard lock(mutex);
            seen.push_back({e, clock.now()});
        };
    }
    std::vector<DisplayEvent> events() const {
        std::lock_guard lock(mutex);
        std::vector<DisplayEvent> out;
        for (const auto& s : seen) out.push_back(s.event);
        return out;
    }
    std::vector<Seen> all() const {
        std::lock_guard lock(mutex);
        return seen;
    }

    orvik_core::Clock& clock;
    mutable std::mutex mutex;
    std::vector<Seen> seen;
};

class ListenerTest : public ::testing::Test {
  protected:
    VirtualClock clock;
    DisplayEventListener listener{clock};
};

// ---- debounce ----------------------------------------------------------------------------------

struct BurstCase {
    const char* name;
    std::vector<DisplayEvent> changes;
};

class DebounceTest : public ListenerTest, public ::testing::WithParamInterface<BurstCase> {};

// With three changes at 0, 300 and 600 ms the lookup is due at 1600 ms. The check at 1599 ms would
// catch a timer still counting from the first change, which would have fired at 1000 ms, and the
// one-millisecond step after it pins the exact moment.
TEST_P(DebounceTest, BurstOfChanges300msApartGivesEachChangeThenOneLookupASecondAfterTheLast) {
    Recorder rec(clock);
    listener.add_callback(rec.callback());

    Instant last{};
    for (std::size_t i = 0; i < GetParam().changes.size(); ++i) {
        if (i > 0) clock.advance(300ms);
        last = clock.now();
        listener.raise(GetParam().changes[i]);
        listener.sync();
    }
    EXPECT_EQ(rec.events(), GetParam().changes);

    clock.advance(999ms);
    listener.sync();
    EXPECT_EQ(rec.events(), GetParam().changes) << "lookup fired before the second was over";

    clock.advance(1ms);
    listener.sync();
    auto expected = GetParam().changes;
    expected.push_back(kLookup);
    ASSERT_EQ(rec.events(), expected);
    EXPECT_EQ(rec.all().back().at, last + 1s);

    clock.advance(5s);
    listener.sync();
    EXPECT_EQ(rec.events(), expected) << "a burst gives exactly one lookup";
}

// The mixed burst shows that both kinds of change share one timer: with a timer of its own, the
// device change at 300 ms would bring a lookup at 1300 ms. The names become part of the test
// names, where GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bursts, DebounceTest,
                         ::testing::Values(BurstCase{"ThreeMonitorChanges", {kM, kM, kM}},
                                           BurstCase{"ThreeDeviceChanges", {kD, kD, kD}},
                                           BurstCase{"DeviceChangeRestartsTheMonitorTimer",
                                                     {kM, kD, kM}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ListenerTest, SleepAndResumeAreDeliveredAndStartNoLookup) {
    Recorder rec(clock);
    listener.add_callback(rec.callback());
    listener.raise(DisplayEvent::Sleep);
    listener.raise(DisplayEvent::Resume);
    // Three seconds is well past the one-second delay, so a lookup wrongly started by either event
    // would have arrived.
    clock.advance(3s);
    listener.sync();
    EXPECT_EQ(rec.events(), (std::vector{DisplayEvent::Sleep, DisplayEvent::Resume}));
}

TEST_F(ListenerTest, TimeMovedBySleepingCodeAlsoFiresTheLookup) {
    // Protocol code sleeping on the same virtual clock moves time as a test's advance does.
    Recorder rec(clock);
    listener.add_callback(rec.callback());
    listener.raise(kM);
    listener.sync();
    clock.sleep_for(1s);
    listener.sync();
    EXPECT_EQ(rec.events(), (std::vector{kM, kLookup}));
}

// ---- registry ----------------------------------------------------------------------------------

TEST_F(ListenerTest, CallbackAddedWhileLookupIsPendingReceivesIt) {
    // late joins 500 ms into the wait. It gets the lookup, so receivers are chosen when the timer
    // fires, and the lookup is still there at 1000 ms, so adding a callback does not restart the
    // timer.
    Recorder first(clock), late(clock);
    listener.add_callback(first.callback());
    listener.raise(kM);
    listener.sync();
    clock.advance(500ms);
    listener.add_callback(late.callback());
    clock.advance(500ms);
    listener.sync();
    EXPECT_EQ(first.events(), (std::vector{kM, kLookup}));
    EXPECT_EQ(late.events(), (std::vector{kLookup}));
}

// After 0 is removed the next id is 2, so an id kept by old code can never refer to somebody
// else's callback.
TEST_F(ListenerTest, IdsAreNeverReusedAndARemovedCallbackGetsNothingMore) {
    Recorder a(clock), b(clock), c(clock);
    EXPECT_EQ(listener.add_callback(a.callback()), 0u);
    EXPECT_EQ(listener.add_callback(b.callback()), 1u);
    listener.remove_callback(0);
    EXPECT_EQ(listener.add_callback(c.callback()), 2u);
    listener.raise(DisplayEvent::Sleep);
    listener.sync();
    EXPECT_TRUE(a.events().empty());
    EXPECT_EQ(b.events(), (std::vector{DisplayEvent::Sleep}));
    EXPECT_EQ(c.events(), (std::vector{DisplayEvent::Sleep}));
}

TEST_F(ListenerTest, RemovingAnIdNeverHandedOutIsAProgrammingError) {
    listener.add_callback([](DisplayEvent) {});
    EXPECT_THROW(listener.remove_callback(1), orvik_core::Panic);
}

// Removal is called here on the listener thread itself, so it may not wait for that thread to act,
// or the thread would wait for itself forever.
TEST_F(ListenerTest, CallbacksMayRemoveThemselvesAndOthersWhileBeingCalled) {
    std::vector<std::string> calls;  // only touched on the listener thread until sync returns
    CallbackId self_id = 0, victim_id = 0;
    self_id = listener.add_callback([&](DisplayEvent) {
        calls.push_back("self");
        listener.remove_callback(self_id);
    });
    listener.add_callback([&](DisplayEvent) {
        calls.push_back("remover");
        // The size is 2 only during Sleep, after self and remover have run, so the victim is
        // removed once; on Resume remover makes it 3.
        if (calls.size() == 2) listener.remove_callback(victim_id);
    });
    victim_id = listener.add_callback([&](DisplayEvent) { calls.push_back("victim"); });

    listener.raise(DisplayEvent::Sleep);
    listener.raise(DisplayEvent::Resume);
    listener.sync();
    // The victim, removed by an earlier callback of the same event, is not called for it.
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "remover", "remover"}));
}

TEST_F(ListenerTest, CallbackMayRegisterAnotherWhileBeingCalled) {
    Recorder added(clock);
    bool once = false;
    listener.add_callback([&](DisplayEvent) {
        if (!once) listener.add_callback(added.callback());
        once = true;
    });
    listener.raise(DisplayEvent::Sleep);
    listener.sync();
    listener.raise(DisplayEvent::Resume);
    listener.sync();
    // A callback added during an event first hears the next one, whereas a removal takes effect
    // within the same event.
    EXPECT_EQ(added.events(), (std::vector{DisplayEvent::Resume}));
}

TEST_F(ListenerTest, RegistryAndThreadWriteTheirLogLines) {
    orvik_logger::ScopedCapture capture;
    Recorder rec(clock);
    const auto id = listener.add_callback(rec.callback());
    listener.raise(kM);
    listener.raise(kD);
    clock.advance(1s);
    listener.sync();
    listener.remove_callback(id);
    // The thread logs Remove(0) when it handles the message, so wait for it before looking at the
    // capture.
    listener.sync();

    using orvik_logger::Level;
    const char* registry = "orvik_monitor::display_enumerator";
    const char* thread = "orvik_monitor::windows::enumerator_thread";
    EXPECT_TRUE(capture.contains(registry, Level::Trace, "Adding display enum callback"));
    EXPECT_TRUE(capture.contains(registry, Level::Info, "Removing display enumerator callback 0"));
    EXPECT_TRUE(
        capture.contains(thread, Level::Trace, "Display enum thread processing message Add(0)"));
    EXPECT_TRUE(capture.contains(thread, Level::Trace, "Hooking event callback with ID 0"));
    EXPECT_TRUE(capture.contains(thread, Level::Trace, "Display change display enumeration"));
    EXPECT_TRUE(capture.contains(thread, Level::Trace, "Device change display enumeration"));
    EXPECT_TRUE(capture.contains(thread, Level::Trace, "TIMER display enumeration"));
    EXPECT_TRUE(
        capture.contains(thread, Level::Trace, "Display enum thread processing message Remove(0)"));
}

}  // namespace
