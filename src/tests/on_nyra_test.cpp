// Starting the worker and applying its messages to the UI thread's state.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nyra_manager/nyra_manager.hpp"
#include "orvik_logger/logger.hpp"
#include "saved_state.hpp"
#include "scripted_ports.hpp"
#include "temp_folder.hpp"

namespace nyra_test_gui::testing {
namespace {

using orvik_logger::Level;
using ::testing::ElementsAre;
namespace msg = nm::message;
namespace ev = nm::event;

// Each log check passes this name with the level and the text, so the same text logged by another
// part of the program is not what the tests ask for.
constexpr const char* kUi = "nyra_test_gui";

// A row as the worker lists it before its test has run: no details and no duration. The tests use
// it for starting rows and for expected ones, and since whole rows are compared, a stray change to
// any field shows.
test_list::TestInfo pending(const char* name, std::uint8_t number) {
    return {name, "", std::nullopt, test_list::status::Pending{}, number};
}

/// The test plays the worker: it holds the sending end of the state's message channel.
class OnNyra : public ::testing::Test {
  protected:
    // No worker thread runs in these tests. The channel is split by hand: the sender stays in the
    // fixture and the receiver goes into state.events, where on_nyra looks for messages.
    // worker_alive has to be set here because start_worker is not called.
    OnNyra() {
        context.clock = &clock;
        // Nothing in the fixture makes the data folder, so a test that reads the file back also
        // shows that saving creates the folder.
        context.saved_state_file = folder.path() / "data" / "integrity.json";
        auto [tx, rx] = orvik_core::channel<nm::WorkerMessage>();
        worker.emplace(std::move(tx));
        state.events.emplace(std::move(rx));
        state.name = "Alice";
        state.email = "alice@example.com";
        state.worker_alive = true;
    }

    // The ASSERT leaves only this helper when it fails: the calling test is marked as failed but
    // goes on with its next line.
    void push(nm::WorkerMessage m) { ASSERT_TRUE(worker->send(std::move(m))); }

    // Members are destroyed in reverse order, and these rely on it: the state, which may own a
    // manager built on the clock, goes before the clock, and the folder goes last.
    TempFolder folder;
    TestClock clock;
    AppContext context;
    AppState state;
    // An optional, so that a test can drop the sender with reset(). That closes the channel, which
    // is how on_nyra learns that the worker is gone.
    std::optional<orvik_core::Sender<nm::WorkerMessage>> worker;
};

TEST_F(OnNyra, WithoutReceiverLogsAndReportsNoChange) {
    state.events.reset();
    orvik_logger::ScopedCapture capture;
    EXPECT_FALSE(nm::on_nyra(state, context));
    EXPECT_TRUE(capture.contains(kUi, Level::Error,
                                 "on_nyra was called, but the nyra receiver was never set!"));
}

TEST_F(OnNyra, NothingQueuedIsNoChange) {
    // The sender is still open, so an empty channel must be told apart from a closed one: no
    // change is reported and worker_alive stays true.
    EXPECT_FALSE(nm::on_nyra(state, context));
    EXPECT_TRUE(state.worker_alive);
}

TEST_F(OnNyra, FinishedEndsTheRunningPhase) {
    state.run_phase = phase::Running{clock.now()};
    // The test clock moves only when told to, so the elapsed time can be compared exactly: 3 min
    // plus 7.25 s after the start stored in Running.
    clock.advance(3min + 7250ms);
    push(msg::Finished{});
    EXPECT_TRUE(nm::on_nyra(state, context));
    EXPECT_EQ(std::get<phase::Finished>(state.run_phase).elapsed, 3min + 7250ms);
}

TEST_F(OnNyra, FinishedWhileIdleLogsAndGivesZero) {
    orvik_logger::ScopedCapture capture;
    push(msg::Finished{});
    EXPECT_TRUE(nm::on_nyra(state, context));
    // Without a Running phase there is no start to subtract from. The phase still moves to
    // Finished and the call still reports a change.
    EXPECT_EQ(std::get<phase::Finished>(state.run_phase).elapsed, 0ns);
    EXPECT_TRUE(capture.contains(kUi, Level::Error, "State should be testing!"));
}

TEST_F(OnNyra, OpenFailedShowsCommunicationErrorAndClearsFlags) {
    // The flags and the screen start at values other than the expected ones, so the checks below
    // can pass only if the event changed them.
    state.plugged_in = true;
    state.ready = true;
    state.screen = Screen::Waiting;
    push(msg::Event{ev::NyraDeviceOpenFailed{}});
    EXPECT_TRUE(nm::on_nyra(state, context));
    EXPECT_EQ(state.screen, Screen::CommError);
    EXPECT_FALSE(state.plugged_in);
    EXPECT_FALSE(state.ready);
}

TEST_F(OnNyra, ReadySetsFlag) {
    push(msg::Event{ev::NyraDeviceReady{}});
    EXPECT_TRUE(nm::on_nyra(state, context));
    EXPECT_TRUE(state.ready);
}

TEST_F(OnNyra, PluggedInSetsPictureNameAndSavesDetails) {
    const struct {
        nyra::device::UnitType type;
        const char* picture;
    } cases[] = {
        {nyra::device::UnitType::Hdmi, "NYRA_HDMI"},
        {nyra::device::UnitType::Usbc, "NYRA_USBC"},
        {nyra::device::UnitType::MiniDisplayPort, "NYRA_USBC"},
    };
    for (const auto& c : cases) {
        // Both fields are put back before each case. USB-C and Mini DisplayPort expect the same
        // picture, so the third case would otherwise pass on what the second one left behind.
        state.nyra_type = "something else";
        state.plugged_in = false;
        push(msg::Event{ev::PluggedIn{c.type}});
        EXPECT_TRUE(nm::on_nyra(state, context));
        EXPECT_TRUE(state.plugged_in);
        EXPECT_EQ(state.nyra_type, c.picture);
        // The file is read back from disk in each round, so the picture name of the case before
        // must have been overwritten, with the operator's details kept beside it.
        const auto saved = saved_state::load(context.saved_state_file);
        ASSERT_TRUE(saved) << c.picture;
        EXPECT_EQ(*saved, (OperatorRecord{state.name, state.email, state.uuid, c.picture}));
    }
}

TEST_F(OnNyra, PluggedInSaveFailureIsLoggedByName) {
    // A plain file stands where the save needs a folder, so the folder for integrity.json cannot
    // be made and the save ends in DirectoryError.
    TempFolder::write(folder.path() / "blocker", "x");
    context.saved_state_file = folder.path() / "blocker" / "integrity.json";
    orvik_logger::ScopedCapture capture;
    push(msg::Event{ev::PluggedIn{nyra::device::UnitType::Hdmi}});
    // A failed save does not undo the event: the change is still reported and the picture name is
    // still set.
    EXPECT_TRUE(nm::on_nyra(state, context));
    EXPECT_EQ(state.nyra_type, "NYRA_HDMI");
    EXPECT_TRUE(
        capture.contains(kUi, Level::Error, "Failed to save user details to disk: DirectoryError"));
}

TEST_F(OnNyra, TestListReplacesRowsAndShowsProgress) {
    // Three old rows against two new ones: had the list been merged row by row, the third old row
    // would be left over.
    state.tests = {pending("Old", 0), pending("Old", 1), pending("Old", 2)};
    push(msg::TestList{"Nyra Integrity",
                       {pending("Identity (Any)", 0), pending("Verify Genuine", 1)}});
    EXPECT_TRUE(nm::on_nyra(state, context));
    EXPECT_EQ(state.screen, Screen::Progress);
    EXPECT_TRUE(state.tests_changed);
    EXPECT_THAT(state.tests,
                ElementsAre(pending("Identity (Any)", 0), pending("Verify Genuine", 1)));
    // Without a worker handle there is nobody to start.
    EXPECT_TRUE(std::holds_alternative<phase::Idle>(state.run_phase));
}

TEST_F(OnNyra, TestListStartsTheTestsOnceWhileIdle) {
    state.manager = std::make_unique<nm::NyraManager>(nm::WorkerPorts{}, clock);  // never started
    orvik_logger::ScopedCapture capture;
    // Both lists are read in one call. The first finds the phase Idle and starts the tests; the
    // second already finds Running and must not send StartTests again.
    push(msg::TestList{"Nyra Integrity", {pending("Identity (Any)", 0)}});
    push(msg::TestList{"Nyra Integrity", {pending("Identity (Any)", 0)}});
    // The clock stands still during the call, so the start of the run must equal this reading
    // exactly.
    const auto before = clock.now();
    EXPECT_TRUE(nm::on_nyra(state, context));
    EXPECT_EQ(std::get<phase::Running>(state.run_phase).start, before);
    const auto lines = capture.lines();
    // The one StartTests found the handle without a worker.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& l) { return l.message.starts_with("Error sending"); }),
              1);

    // Once running, a new list does not restart the clock.
    clock.advance(5s);
    push(msg::TestList{"Nyra Integrity", {pending("Identity (Any)", 0)}});
    EXPECT_TRUE(nm::on_nyra(state, context));
    EXPECT_EQ(std::get<phase::Running>(state.run_phase).start, before);
}

TEST_F(OnNyra, TestEventsUpdateRowsAndMarkThemChanged) {
    state.tests = {pending("Identity (Any)", 0), pending("Verify Genuine", 1)};
    const test_list::TestInfo started{"Verify Genuine", "", std::nullopt,
                                      test_list::status::Running{}, 1};
    // The worker names the test "Identity" while the row says "Identity (Any)". The row must keep
    // its own name and take the details, duration and status from the message.
    const test_list::TestInfo finished{"Identity", "1.4.2", 12ms, test_list::status::Success{}, 0};
    orvik_logger::ScopedCapture capture;
    push(msg::TestStarted{1, started});
    push(msg::TestFinished{0, finished});
    EXPECT_TRUE(nm::on_nyra(state, context));
    EXPECT_EQ(state.tests[0], (test_list::TestInfo{"Identity (Any)", "1.4.2", 12ms,
                                                   test_list::status::Success{}, 0}));
    EXPECT_EQ(state.tests[1].status, test_list::RowStatus{test_list::status::Running{}});
    EXPECT_EQ(state.tests[1].name, "Verify Genuine");
    // Row 1 was touched first, yet the expected order is 0, 1: changed rows are held in ascending
    // order, not in order of arrival.
    EXPECT_THAT(state.changed_rows, ElementsAre(0, 1));
    EXPECT_TRUE(
        capture.contains(kUi, Level::Info, "Updating test @ 1: " + test_list::debug(started)));
    // The log line shows the row as the worker sent it, with the name "Identity", not the merged
    // row that the window shows.
    EXPECT_TRUE(
        capture.contains(kUi, Level::Info, "Updating test @ 0: " + test_list::debug(finished)));
}

// The window shows a running test's progress, and then what it waits for, in its row's details,
// from what the worker sends; the result replaces it when the test ends.
TEST_F(OnNyra, ProgressAndWaitsShowInTheRunningRowUntilTheTestEnds) {
    state.tests = {pending("Identity (Any)", 0), pending("Firmware Update (Best)", 1)};
    const test_list::TestInfo running{"Firmware Update", "", std::nullopt,
                                      test_list::status::Running{}, 1};
    push(msg::TestStarted{1, running});
    push(msg::TestProgress{1, 0});
    // Both progress messages are read in one call, so the 0% is overwritten and the row ends at
    // 42%.
    push(msg::TestProgress{1, 42});
    push(msg::TestProgress{7, 50});  // no such row: nothing changes
    EXPECT_TRUE(nm::on_nyra(state, context));
    EXPECT_EQ(state.tests[1], (test_list::TestInfo{"Firmware Update (Best)", "Progress: 42%",
                                                   std::nullopt, test_list::status::Running{}, 1}));
    EXPECT_EQ(state.tests[0], pending("Identity (Any)", 0));
    // Row 1 was touched by three messages but is listed once, and the unknown row 7 is not listed.
    EXPECT_THAT(state.changed_rows, ElementsAre(1));

    // Emptied by hand, so that the next check can tell that the 100% message marked the row again.
    state.changed_rows.clear();
    push(msg::TestProgress{1, 100});
    EXPECT_TRUE(nm::on_nyra(state, context));
    EXPECT_EQ(state.tests[1].details, "Progress: 100%");
    EXPECT_THAT(state.changed_rows, ElementsAre(1));

    // Then the update's reset: the row says what it waits for, second by second.
    state.changed_rows.clear();
    using nyra::device::WaitFor;
    push(msg::TestWaiting{1, {WaitFor::Restart, 0s, std::nullopt, 0}});
    push(msg::TestWaiting{1, {WaitFor::Restart, 12s, std::nullopt, 0}});
    push(msg::TestWaiting{7, {WaitFor::Restart, 13s, std::nullopt, 0}});  // no such row
    EXPECT_TRUE(nm::on_nyra(state, context));
    EXPECT_EQ(state.tests[1], (test_list::TestInfo{"Firmware Update (Best)",
                                                   "Waiting for the unit to restart: 12 s",
                                                   std::nullopt, test_list::status::Running{}, 1}));
    EXPECT_EQ(state.tests[0], pending("Identity (Any)", 0));
    EXPECT_THAT(state.changed_rows, ElementsAre(1));

    push(msg::TestFinished{
        1, {"Firmware Update", "Firmware update success", 40s, test_list::status::Success{}, 1}});
    EXPECT_TRUE(nm::on_nyra(state, context));
    EXPECT_EQ(state.tests[1].details, "Firmware update success");
    EXPECT_EQ(state.tests[1].duration, std::optional<test_list::Duration>(40s));
}

TEST_F(OnNyra, DisconnectClearsWorkerAliveAfterQueuedMessages) {
    // Sent before the sender is dropped. A closed channel still hands over what was queued, so
    // ready must be set before the close is acted on.
    push(msg::Event{ev::NyraDeviceReady{}});
    worker.reset();
    EXPECT_TRUE(nm::on_nyra(state, context));
    EXPECT_TRUE(state.ready);
    EXPECT_FALSE(state.worker_alive);
}

TEST_F(OnNyra, PluggedInIsSavedWhenTheChannelClosesInTheSameDrain) {
    push(msg::Event{ev::PluggedIn{nyra::device::UnitType::Hdmi}});
    // The same call reads PluggedIn and then finds the channel closed. Leaving early on the close
    // would skip the save, and the load below would find no file.
    worker.reset();
    EXPECT_TRUE(nm::on_nyra(state, context));
    EXPECT_FALSE(state.worker_alive);
    EXPECT_EQ(state.nyra_type, "NYRA_HDMI");
    const auto saved = saved_state::load(context.saved_state_file);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->nyra_type, "NYRA_HDMI");
    EXPECT_EQ(saved->name, "Alice");
}

TEST(OnNyraWithWorker, TimerDrivesARunToFinished) {
    TempFolder folder;
    TestClock clock;
    // Shared by the ports that the worker uses and by the test, which reads the script's counters
    // at the end.
    auto script = std::make_shared<Script>(clock);
    script->candidate_after_polls = 1;
    // The scripted times add up to 2 s + 3 s + 0.5 s = 5.5 s on the test clock, the lower bound
    // checked for the whole run. The failure in the middle must not keep the third test from
    // running.
    script->tests = {
        {"Identity", "Any", Ends::Success, 2s, "1.4.2"},
        {"Write EDID", "Screen A", Ends::Failure, 3s, "Page 3 refused"},
        {"Set LED Mode", "Mode: On", Ends::Success, 500ms, "On"},
    };
    auto reports = std::make_shared<RecordingReports>(clock);
    AppContext context;
    context.clock = &clock;
    context.worker_ports = scripted_ports(script, reports);
    context.saved_state_file = folder.path() / "integrity.json";
    // On the heap so that the test can choose the moment when the state, and the manager it owns,
    // is destroyed.
    auto state = std::make_unique<AppState>();
    state->name = "Alice";
    state->email = "alice@example.com";

    nm::start_worker(*state, context);
    EXPECT_EQ(state->screen, Screen::Waiting);
    EXPECT_TRUE(state->worker_alive);
    ASSERT_TRUE(state->manager);
    ASSERT_TRUE(state->events);

    // What the UI timer does, until the run has ended.
    const auto deadline = std::chrono::steady_clock::now() + kRealTimeout;
    std::optional<Instant> started_at;
    while (!std::holds_alternative<phase::Finished>(state->run_phase) &&
           std::chrono::steady_clock::now() < deadline) {
        nm::on_nyra(*state, context);
        // The start is copied while the phase is Running, because Finished holds the elapsed time
        // in its place.
        if (!started_at) {
            if (const auto* running = std::get_if<phase::Running>(&state->run_phase))
                started_at = running->start;
        }
        std::this_thread::yield();
    }
    // Tells a finished run from a loop that ran into the deadline; std::get below would throw on
    // any other phase.
    ASSERT_TRUE(std::holds_alternative<phase::Finished>(state->run_phase));
    ASSERT_TRUE(started_at);
    EXPECT_GE(std::get<phase::Finished>(state->run_phase).elapsed, 5500ms);

    EXPECT_EQ(state->screen, Screen::Progress);
    EXPECT_TRUE(state->plugged_in);
    EXPECT_TRUE(state->worker_alive);
    std::vector<std::string> names;
    std::vector<std::string> words;
    for (const auto& row : state->tests) {
        names.push_back(row.name);
        words.emplace_back(test_list::status_word(row.status));
    }
    EXPECT_THAT(names,
                ElementsAre("Identity (Any)", "Write EDID (Screen A)", "Set LED Mode (Mode: On)"));
    EXPECT_THAT(words, ElementsAre("Success", "Failure", "Success"));
    EXPECT_EQ(state->tests[1].duration, std::optional<test_list::Duration>(3s));
    // Nothing cleared the list between the calls, so it holds every row touched during the run.
    EXPECT_THAT(state->changed_rows, ElementsAre(0, 1, 2));
    EXPECT_EQ(saved_state::load(context.saved_state_file)->nyra_type, "NYRA_USBC");
    {
        // Locked in a block of its own: the worker still shares the script, and the lock has to be
        // free again before the state is destroyed and before the second lock below.
        std::lock_guard lock(script->mutex());
        EXPECT_EQ(script->runs_started, 1);
    }
    ASSERT_EQ(reports->test_reports().size(), 1u);

    // Destroys the manager with the state. The flag is read straight afterwards, so the worker's
    // side must have been dropped by the time reset() returns.
    state.reset();  // the window closes
    std::lock_guard lock(script->mutex());
    EXPECT_TRUE(script->manager_dropped);
}

}  // namespace
}  // namespace nyra_test_gui::testing
