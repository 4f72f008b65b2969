// The device worker's state machine, driven through its handle with scripted devices on
// virtual time.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nyra_manager/nyra_manager.hpp"
#include "orvik_core/panic.hpp"
#include "orvik_logger/logger.hpp"
#include "scripted_ports.hpp"
#include "temp_folder.hpp"

namespace nyra_test_gui::testing {
namespace {

using orvik_logger::Level;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char* kDeviceTarget = "nyra_test_gui::nyra_manager::device";

class WorkerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Nothing may stay blocked, or the handle would wait in vain.
        clock.release();
        script->open_gate();
        reports->release_uploads();
        manager.reset();
    }

    /// Starts the worker the way the UI does; `before_start` is sent ahead of Start (in Idle).
    void start(std::optional<nm::WorkerCommand> before_start = std::nullopt) {
        manager = std::make_unique<nm::NyraManager>(scripted_ports(script, reports), clock);
        manager->start();
        manager->send(nm::command::SetUser{user});
        if (before_start) manager->send(std::move(*before_start));
        auto [tx, rx] = orvik_core::channel<nm::WorkerMessage>();
        manager->send(nm::command::Start{std::move(tx)});
        ui.emplace(std::move(rx));
    }

    /// Starts the worker with the clock held and lets it run until it sleeps in a search poll.
    void start_and_hold_in_search(std::optional<nm::WorkerCommand> before_start = std::nullopt) {
        clock.hold();
        start(std::move(before_start));
        std::optional<Duration> request = clock.wait_blocked();
        for (int i = 0; request && *request != 100ms && i < 10; ++i) {
            clock.allow_one();
            request = clock.wait_blocked();
        }
        ASSERT_EQ(request, std::optional<Duration>(100ms));
    }

    /// Labels of the messages up to and including the first `last` (or a disconnect or a
    /// time-out); consecutive NyraDeviceReady collapse into one "NyraDeviceReady*".
    std::vector<std::string> labels_until(const std::string& last) {
        std::vector<std::string> out;
        for (;;) {
            const auto r = await_message(*ui);
            auto l = label(r);
            if (l == "NyraDeviceReady") {
                if (out.empty() || out.back() != "NyraDeviceReady*")
                    out.push_back("NyraDeviceReady*");
            } else {
                out.push_back(l);
            }
            if (std::holds_alternative<nm::WorkerMessage>(r))
                messages.push_back(std::get<nm::WorkerMessage>(r));
            if (l == last || !std::holds_alternative<nm::WorkerMessage>(r)) return out;
        }
    }

    /// Waits for `count` NyraDeviceReady messages, keeping everything received.
    void await_ready(int count) {
        int seen = 0;
        while (seen < count) {
            const auto r = await_message(*ui);
            ASSERT_TRUE(std::holds_alternative<nm::WorkerMessage>(r)) << label(r);
            if (label(r) == "NyraDeviceReady") ++seen;
            messages.push_back(std::get<nm::WorkerMessage>(r));
        }
    }

    template <typename M>
    std::vector<M> all_of() const {
        std::vector<M> out;
        for (const auto& m : messages)
            if (const auto* x = std::get_if<M>(&m)) out.push_back(*x);
        return out;
    }

    TestClock clock;
    std::shared_ptr<Script> script = std::make_shared<Script>(clock);
    std::shared_ptr<RecordingReports> reports = std::make_shared<RecordingReports>(clock);
    OperatorRecord user{"Alice", "alice@example.com", "0f8fad5b-d9cb-469f-a165-70867728950e",
                        "NYRA_USBC"};
    std::unique_ptr<nm::NyraManager> manager;
    std::optional<orvik_core::Receiver<nm::WorkerMessage>> ui;
    std::vector<nm::WorkerMessage> messages;
};

TEST_F(WorkerTest, FullRunFromSearchToDone) {
    script->candidate_after_polls = 2;
    script->tests = {
        {"Identity", "Any", Ends::Success, 120ms, "Firmware 1.4.2"},
        {"Firmware Update", "Best", Ends::Success, 40s, "Updated", {37.5f}},
        {"Write EDID", "Screen A", Ends::Failure, 2s, "Page 3 refused"},
        {"Software Reset", "", Ends::Fatal, 1500ms, "Unit did not come back"},
        {"Verify Screen", "", Ends::Success, 1s, "never runs"},
        {"Set LED Mode", "Mode: On", Ends::Success, 1s, "never runs"},
    };
    orvik_logger::ScopedCapture capture;
    start();

    EXPECT_THAT(labels_until("NyraDeviceReady"),
                ElementsAre("PluggedIn(Usbc)", "TestList", "NyraDeviceReady*"));
    await_ready(2);  // it keeps announcing the unit while it waits
    manager->send(nm::command::StartTests{});
    const auto sequence = labels_until("Finished");
    // NyraDeviceReady may still arrive until the worker reads StartTests.
    std::vector<std::string> run(sequence.begin() + (sequence.front() == "NyraDeviceReady*"),
                                 sequence.end());
    EXPECT_THAT(
        run, ElementsAre("TestStarted(0)", "TestFinished(0)", "TestStarted(1)",
                         "TestProgress(1)",  // the firmware update's progress
                         "TestFinished(1)", "TestStarted(2)", "TestFinished(2)", "TestStarted(3)",
                         "TestFinished(3)", "TestStarted(4)", "TestFinished(4)", "TestStarted(5)",
                         "TestFinished(5)", "Finished"));

    // The list: catalogue names with their initial details, all Pending, numbered in order.
    const auto lists = all_of<nm::message::TestList>();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].suite_name, "Nyra Integrity");
    std::vector<std::string> names;
    for (const auto& row : lists[0].rows) {
        names.push_back(row.name);
        EXPECT_EQ(row.status, test_list::RowStatus{test_list::status::Pending{}});
        EXPECT_EQ(row.duration, std::nullopt);
        EXPECT_EQ(row.details, "");
        EXPECT_EQ(row.number, names.size() - 1);
    }
    EXPECT_THAT(names,
                ElementsAre("Identity (Any)", "Firmware Update (Best)", "Write EDID (Screen A)",
                            "Software Reset", "Verify Screen", "Set LED Mode (Mode: On)"));

    const auto ready = all_of<nm::message::Event>();
    ASSERT_FALSE(ready.empty());
    EXPECT_EQ(std::get<nm::event::NyraDeviceReady>(ready.back().event).info, script->info);

    // Started rows are Running with the plain name; finished rows carry the outcome.
    for (const auto& s : all_of<nm::message::TestStarted>()) {
        EXPECT_EQ(s.row.status, test_list::RowStatus{test_list::status::Running{}});
        EXPECT_EQ(s.row.number, s.index);
        EXPECT_EQ(s.row.name, script->tests[s.index].name);
    }
    const auto finished = all_of<nm::message::TestFinished>();
    ASSERT_EQ(finished.size(), 6u);
    EXPECT_EQ(finished[2].row.status,
              test_list::RowStatus{test_list::status::Failure{
                  nyra::device::test::debug(scripted_error(script->tests[2]))}});
    EXPECT_EQ(finished[3].row.number, 3);
    for (std::size_t i : {4u, 5u}) {
        EXPECT_EQ(finished[i].row.status, test_list::RowStatus{test_list::status::Skipped{}});
        EXPECT_EQ(finished[i].row.details, "Skipped due to previous failure");
    }

    // The report: the finished rows in finishing order, the unit, the operator, the run time.
    const auto uploaded = reports->test_reports();
    ASSERT_EQ(uploaded.size(), 1u);
    std::vector<test_list::TestInfo> finished_rows;
    for (const auto& f : finished) finished_rows.push_back(f.row);
    EXPECT_EQ(uploaded[0].rows, finished_rows);
    EXPECT_EQ(uploaded[0].rows[0].name, "Identity");
    EXPECT_EQ(uploaded[0].info, script->info);
    EXPECT_EQ(uploaded[0].user, user);
    EXPECT_EQ(uploaded[0].duration, 120ms + 40s + 2s + 1500ms);
    EXPECT_TRUE(reports->error_reports().empty());

    {
        std::lock_guard lock(script->mutex());
        EXPECT_THAT(script->selectors, ElementsAre(2, 2));  // test_list and run_tests
        EXPECT_EQ(script->runs_started, 1);
        EXPECT_TRUE(script->extend_requested);
    }
    EXPECT_TRUE(capture.contains(kDeviceTarget, Level::Info, "Looking for devices..."));
    EXPECT_TRUE(capture.contains(kDeviceTarget, Level::Info, "Device available"));
    EXPECT_TRUE(capture.contains(kDeviceTarget, Level::Trace, "Firmware update progress: 37.5%"));

    // Done: nothing more happens until the handle goes, then the channel disconnects.
    manager.reset();
    EXPECT_TRUE(is_disconnected(await_message(*ui)));
    EXPECT_EQ(reports->test_reports().size(), 1u);
}

TEST_F(WorkerTest, FirmwareProgressTravelsAsAWholePercentOncePerChange) {
    // An update reports fractions, repeats and 100 twice; each whole percent is sent once, as a
    // number for the running test's row.
    script->tests = {
        {"Identity", "Any", Ends::Success, 1s, "ok"},
        {"Firmware Update",
         "Best",
         Ends::Success,
         40s,
         "Firmware update success",
         {0.0f, 0.4f, 0.99f, 1.0f, 1.5f, 2.0f, 50.5f, 50.9f, 99.99f, 100.0f, 100.0f}},
        {"Reset", "", Ends::Success, 1s, "ok"},
    };
    start();
    labels_until("NyraDeviceReady");
    manager->send(nm::command::StartTests{});
    const auto sequence = labels_until("Finished");

    std::vector<int> sent;
    for (const auto& p : all_of<nm::message::TestProgress>()) {
        EXPECT_EQ(p.index, 1);
        sent.push_back(p.percent);
    }
    EXPECT_THAT(sent, ElementsAre(0, 1, 2, 50, 99, 100));
    // All of it while the update runs: after its start, before its end.
    const auto first = std::ranges::find(sequence, "TestProgress(1)");
    const auto last = std::ranges::find(sequence.rbegin(), sequence.rend(), "TestProgress(1)");
    ASSERT_NE(first, sequence.end());
    EXPECT_EQ(*(first - 1), "TestStarted(1)");
    EXPECT_EQ(*(last - 1), "TestFinished(1)");
    // The started row itself carries no progress text.
    for (const auto& s : all_of<nm::message::TestStarted>()) EXPECT_EQ(s.row.details, "");

    // The report holds one row per ended test; progress is not a row of its own.
    const auto uploaded = reports->test_reports();
    ASSERT_EQ(uploaded.size(), 1u);
    ASSERT_EQ(uploaded[0].rows.size(), 3u);
    EXPECT_EQ(uploaded[0].rows[1].details, "Firmware update success");
}

TEST_F(WorkerTest, WaitsTravelToTheRunningTestsRowAsTheyAreTold) {
    using nyra::device::Wait;
    using nyra::device::WaitFor;
    script->tests = {
        {"Identity", "Any", Ends::Success, 1s, "ok"},
        {"Firmware Update", "Best", Ends::Fatal, 31s,
         "Failed to SW reset: The unit did not come back after its reset"},
        {"Identity", "Any", Ends::Success, 1s, "never runs"},
    };
    script->tests[1].waits = {{WaitFor::Restart, 0s, std::nullopt, 0},
                              {WaitFor::Restart, 1s, std::nullopt, 0},
                              {WaitFor::Restart, 30s, std::nullopt, 0}};
    start();
    labels_until("NyraDeviceReady");
    manager->send(nm::command::StartTests{});
    const auto sequence = labels_until("Finished");

    std::vector<Wait> sent;
    for (const auto& w : all_of<nm::message::TestWaiting>()) {
        EXPECT_EQ(w.index, 1);
        sent.push_back(w.wait);
    }
    EXPECT_EQ(sent, script->tests[1].waits);
    // All of them while the update runs.
    const auto first = std::ranges::find(sequence, "TestWaiting(1)");
    const auto last = std::ranges::find(sequence.rbegin(), sequence.rend(), "TestWaiting(1)");
    ASSERT_NE(first, sequence.end());
    EXPECT_EQ(*(first - 1), "TestStarted(1)");
    EXPECT_EQ(*(last - 1), "TestFinished(1)");

    // The report's row carries the test's end, never a wait.
    const auto uploaded = reports->test_reports();
    ASSERT_EQ(uploaded.size(), 1u);
    ASSERT_EQ(uploaded[0].rows.size(), 3u);
    EXPECT_EQ(uploaded[0].rows[1].details,
              "Failed to SW reset: The unit did not come back after its reset");
}

TEST_F(WorkerTest, StartTestsBeforeReadyChangesNothing) {
    script->candidate_after_polls = 3;
    script->tests = {{"Identity", "Any", Ends::Success, 1s, "ok"}};
    start_and_hold_in_search(nm::command::StartTests{});  // one read while Idle
    manager->send(nm::command::StartTests{});             // one read while Searching
    clock.release();

    EXPECT_THAT(labels_until("NyraDeviceReady"),
                ElementsAre("PluggedIn(Usbc)", "TestList", "NyraDeviceReady*"));
    await_ready(3);
    std::lock_guard lock(script->mutex());
    EXPECT_EQ(script->runs_started, 0);
    EXPECT_TRUE(all_of<nm::message::TestStarted>().empty());
}

TEST_F(WorkerTest, CommandTakesEffectWithoutWaitingForThePollPeriod) {
    // No tests: the run needs no sleeps of its own.
    start_and_hold_in_search();
    clock.allow_one();  // the next search poll finds the unit
    ASSERT_EQ(clock.wait_blocked(), std::optional<Duration>(500ms));  // Found opens after this
    clock.allow_one();
    ASSERT_EQ(clock.wait_blocked(), std::optional<Duration>(500ms));  // Ready waits for StartTests
    manager->send(nm::command::StartTests{});
    const Instant woken_at = clock.now() + 500ms;
    clock.allow_one();
    // The run starts and ends with no further sleep allowed.
    ASSERT_TRUE(script->wait_for([](const Script& s) { return s.run_completed; }));
    EXPECT_EQ(clock.now(), woken_at);
    EXPECT_EQ(clock.wait_blocked(), std::optional<Duration>(500ms));  // then it reports
}

TEST_F(WorkerTest, LaterStartReplacesTheSenderAndKeepsTheState) {
    script->tests = {{"Identity", "Any", Ends::Success, 1s, "ok"}};
    start();
    labels_until("NyraDeviceReady");
    auto [tx, rx] = orvik_core::channel<nm::WorkerMessage>();
    manager->send(nm::command::Start{std::move(tx)});

    // The first channel ends: the worker has dropped its old sender.
    EXPECT_EQ(labels_until("Disconnected").back(), "Disconnected");
    ui.emplace(std::move(rx));
    // Still Ready with the same unit: no new search, no new list.
    EXPECT_EQ(label(await_message(*ui)), "NyraDeviceReady");
    manager->send(nm::command::StartTests{});
    EXPECT_EQ(labels_until("Finished").back(), "Finished");
    std::lock_guard lock(script->mutex());
    EXPECT_EQ(script->open_attempts.size(), 1u);
}

TEST_F(WorkerTest, ClosedCommandChannelEndsSearchWithinOnePoll) {
    script->candidate_after_polls.reset();  // nothing is ever plugged in
    start_and_hold_in_search();

    const Instant closed_at = clock.now();
    manager->stop();
    clock.release();
    ASSERT_TRUE(script->wait_for([](const Script& s) { return s.manager_dropped; }));

    std::lock_guard lock(script->mutex());
    EXPECT_LE(*script->manager_dropped_at - closed_at, 100ms);
    EXPECT_TRUE(is_disconnected(await_message(*ui)));
}

TEST_F(WorkerTest, UnitThatCannotBeOpenedIsRetriedEveryStepAndReported) {
    script->candidate_type = nyra::device::UnitType::Hdmi;
    script->open_failures = 3;
    script->open_error_text = "Probe error: no answer";
    script->tests = {{"Identity", "Any", Ends::Success, 1s, "ok"}};
    start();

    EXPECT_THAT(labels_until("TestList"),
                ElementsAre("PluggedIn(Hdmi)", "NyraDeviceOpenFailed", "PluggedIn(Hdmi)",
                            "NyraDeviceOpenFailed", "PluggedIn(Hdmi)", "NyraDeviceOpenFailed",
                            "PluggedIn(Hdmi)", "TestList"));

    std::vector<Instant> attempts;
    {
        std::lock_guard lock(script->mutex());
        attempts = script->open_attempts;
    }
    ASSERT_EQ(attempts.size(), 4u);
    for (std::size_t i = 1; i < attempts.size(); ++i)
        EXPECT_EQ(attempts[i] - attempts[i - 1], 500ms);

    const auto errors = reports->error_reports();
    ASSERT_EQ(errors.size(), 3u);
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i].message,
                  "Failed to initiate communication with nyra device: Probe error: no answer");
        EXPECT_EQ(errors[i].user, user);
        EXPECT_EQ(errors[i].at, attempts[i]);
    }
}

TEST_F(WorkerTest, RunWithoutRowsStillUploadsReportBeforeFinished) {
    start();
    labels_until("NyraDeviceReady");
    manager->send(nm::command::StartTests{});
    const auto sequence = labels_until("Finished");
    EXPECT_EQ(sequence.back(), "Finished");
    EXPECT_EQ(std::count_if(sequence.begin(), sequence.end(),
                            [](const std::string& l) { return l.starts_with("Test"); }),
              0);
    const auto uploaded = reports->test_reports();
    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_TRUE(uploaded[0].rows.empty());
    EXPECT_EQ(uploaded[0].info, script->info);
}

TEST_F(WorkerTest, ReportIsUploadedBeforeFinishedIsSent) {
    script->tests = {{"Identity", "Any", Ends::Success, 120ms, "Firmware 1.4.2"}};
    reports->hold_uploads();
    start();
    labels_until("NyraDeviceReady");
    manager->send(nm::command::StartTests{});

    ASSERT_TRUE(reports->wait_upload_started());
    // The worker is inside the upload now: everything it sent before is already queued.
    std::vector<std::string> during_upload;
    for (auto r = ui->try_recv(); std::holds_alternative<nm::WorkerMessage>(r);
         r = ui->try_recv()) {
        during_upload.push_back(label(Received(std::get<nm::WorkerMessage>(std::move(r)))));
    }
    EXPECT_THAT(during_upload, ::testing::Contains("TestFinished(0)"));
    EXPECT_THAT(during_upload, ::testing::Not(::testing::Contains("Finished")));

    reports->release_uploads();
    EXPECT_EQ(labels_until("Finished").back(), "Finished");
    EXPECT_EQ(reports->test_reports().size(), 1u);
}

TEST_F(WorkerTest, TestEndingWithoutResultSendsNothingAndIsNotReported) {
    script->tests = {
        {"Identity", "Any", Ends::Success, 1s, "ok"},
        {"No Display", "", Ends::NoResult, 1s, ""},
        {"Verify Genuine", "", Ends::Skipped, 2s, "Service not reachable"},
    };
    start();
    labels_until("NyraDeviceReady");
    manager->send(nm::command::StartTests{});
    auto sequence = labels_until("Finished");
    if (sequence.front() == "NyraDeviceReady*") sequence.erase(sequence.begin());
    EXPECT_THAT(sequence, ElementsAre("TestStarted(0)", "TestFinished(0)", "TestStarted(1)",
                                      "TestStarted(2)", "TestFinished(2)", "Finished"));
    const auto uploaded = reports->test_reports();
    ASSERT_EQ(uploaded.size(), 1u);
    ASSERT_EQ(uploaded[0].rows.size(), 2u);
    EXPECT_EQ(uploaded[0].rows[0].number, 0);
    EXPECT_EQ(uploaded[0].rows[1].number, 2);
    EXPECT_EQ(uploaded[0].rows[1].status, test_list::RowStatus{test_list::status::Skipped{}});
    EXPECT_EQ(uploaded[0].rows[1].details, "Service not reachable");
}

TEST_F(WorkerTest, PanicTestEndsWorkerAndUiSeesDisconnect) {
    std::vector<std::string> panics;
    std::mutex panics_mutex;
    orvik_core::set_panic_hook([&](const std::string& message, const std::source_location&) {
        std::lock_guard lock(panics_mutex);
        panics.push_back(message);
    });
    script->candidate_after_polls.reset();
    start();
    manager->send(nm::command::PanicTest{});
    EXPECT_TRUE(is_disconnected(await_message(*ui)));
    EXPECT_TRUE(script->wait_for([](const Script& s) { return s.manager_dropped; }));
    orvik_core::set_panic_hook({});
    std::lock_guard lock(panics_mutex);
    EXPECT_THAT(panics, ElementsAre("Testing nyra thread panic!"));

    // The worker's command receiver is gone with it: once the worker's thread has unwound past
    // it, which may be a moment after the UI saw the disconnect (commands sent before then wait
    // unread in the channel).
    orvik_logger::ScopedCapture capture;
    const auto closed = [&] {
        return capture.contains("nyra_test_gui::nyra_manager", Level::Error,
                                "Error sending user details cmd: sending on a closed channel");
    };
    const auto deadline = std::chrono::steady_clock::now() + kRealTimeout;
    while (!closed() && std::chrono::steady_clock::now() < deadline) {
        manager->send(nm::command::StartTests{});
        std::this_thread::yield();
    }
    EXPECT_TRUE(closed());
}

TEST_F(WorkerTest, DroppedUiReceiverDuringRunAbandonsRunAndEndsWorker) {
    script->tests = {
        {"Identity", "Any", Ends::Success, 1s, "ok"},
        {"Verify Genuine", "", Ends::Success, 1s, "ok"},
        {"Firmware Update", "Best", Ends::Success, 1s, "ok"},
        {"No Display", "", Ends::Success, 1s, "ok"},
    };
    script->gate_before_test = 1;
    start();
    labels_until("NyraDeviceReady");
    manager->send(nm::command::StartTests{});
    ASSERT_TRUE(script->wait_for([](const Script& s) { return s.waiting_at_gate; }));

    ui.reset();  // the UI goes away while test 1 is about to start
    script->open_gate();
    ASSERT_TRUE(script->wait_for([](const Script& s) { return s.manager_dropped; }));

    std::lock_guard lock(script->mutex());
    EXPECT_EQ(script->tests_announced, 1);  // the run stopped at the first undeliverable event
    EXPECT_FALSE(script->run_completed);
    EXPECT_TRUE(reports->test_reports().empty());
}

TEST(NyraManagerTest, SendBeforeStartLogsTheClosedChannel) {
    orvik_core::VirtualClock clock;
    nm::NyraManager manager({}, clock);
    orvik_logger::ScopedCapture capture;
    manager.send(nm::command::SetUser{});
    EXPECT_TRUE(capture.contains("nyra_test_gui::nyra_manager", Level::Error,
                                 "Error sending user details cmd: sending on a closed channel"));
}

TEST(NyraManagerTest, StartSpawnsOneWorkerOnly) {
    TestClock clock;
    auto script = std::make_shared<Script>(clock);
    script->candidate_after_polls.reset();
    auto reports = std::make_shared<RecordingReports>(clock);
    auto manager = std::make_unique<nm::NyraManager>(scripted_ports(script, reports), clock);
    ::testing::internal::CaptureStdout();
    manager->start();
    manager->start();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "NyraManager Started\n");

    auto [tx, rx] = orvik_core::channel<nm::WorkerMessage>();
    manager->send(nm::command::SetUser{});
    manager->send(nm::command::Start{std::move(tx)});
    ASSERT_TRUE(script->wait_for([](const Script& s) { return s.polls > 0; }));
    manager.reset();
    EXPECT_TRUE(is_disconnected(await_message(rx)));
    EXPECT_FALSE(nm::worker_left_running());
    nm::end_process_if_worker_left_running(0);  // returns: nothing was left running
}

/// Logs to `folder`, leaves a worker asleep behind its handle and ends the way the tool does
/// after its window has closed. Exit code 9 means exit handlers ran; 0 that they did not.
void leave_a_worker_running_and_end(const std::filesystem::path& folder) {
    auto started =
        orvik_logger::Logger::create(orvik_logger::LevelFilter::Debug, folder, "shutdown").start();
    if (!started) std::_Exit(2);
    // Exit handlers and static destructors run together; this one marks the exit code.
    std::atexit([] { std::_Exit(9); });
    // Held from the start, the worker never gets past its first sleep. Like the steady clock
    // of the tool, the clock outlives every thread that uses it.
    auto& clock = *new TestClock;
    clock.hold();
    auto script = std::make_shared<Script>(clock);
    script->candidate_after_polls.reset();
    auto reports = std::make_shared<RecordingReports>(clock);
    auto manager = std::make_unique<nm::NyraManager>(scripted_ports(script, reports), clock, 0ms);
    manager->start();
    auto [tx, rx] = orvik_core::channel<nm::WorkerMessage>();
    manager->send(nm::command::SetUser{});
    manager->send(nm::command::Start{std::move(tx)});
    if (!clock.wait_blocked()) std::_Exit(3);
    ORVIK_DEBUG("nyra_test_gui", "Window closed");
    manager.reset();  // the wait runs out with the worker still asleep
    nm::end_process_if_worker_left_running(0);
}

TEST(NyraManagerDeathTest, WorkerLeftRunningEndsTheProcessWithoutExitHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again in a new process; it logs into the folder the parent
    // chose, which it finds in its environment.
    constexpr const char* kFolderVariable = "NYRA_TEST_LEFT_RUNNING_LOG";
    std::optional<TempFolder> made;
    std::filesystem::path folder;
    if (const char* chosen = std::getenv(kFolderVariable); chosen != nullptr) {
        folder = chosen;
    } else {
        folder = made.emplace().path();
        nyra_test_support::set_env(kFolderVariable, folder.string());
    }
    EXPECT_EXIT(leave_a_worker_running_and_end(folder), ::testing::ExitedWithCode(0), "");
    nyra_test_support::set_env(kFolderVariable, std::nullopt);
    const std::string log = TempFolder::read(folder / "shutdown_rCURRENT.log");
    EXPECT_NE(log.find("Window closed"), std::string::npos) << log;
    EXPECT_NE(log.find("The device worker did not end in time; leaving it behind"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace nyra_test_gui::testing
