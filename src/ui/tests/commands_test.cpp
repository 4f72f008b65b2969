// Menu commands: reset of the user details, the debug items, the diagnostics report, Exit and
// what happens to a panic on the UI thread.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include "nyra_manager/nyra_manager.hpp"
#include "orvik_core/panic.hpp"
#include "orvik_logger/logger.hpp"
#include "support.hpp"
#include "ui/application.hpp"
#include "ui/commands.hpp"

namespace nyra_test_gui::ui {
namespace {

using testing::RecordingDialogs;
using testing::WindowFixture;

// Combines the gtest fixture with the shared window fixture. The tests trigger a menu item and
// then read what it did from dialogs.calls, restarts and the window's own state.
class CommandsTest : public ::testing::Test, public WindowFixture {
  protected:
    // Only the file's existence is checked, not its content. The folder is made first because an
    // ofstream does not create missing folders.
    void write_saved_file() {
        std::filesystem::create_directories(saved_file().parent_path());
        std::ofstream(saved_file()) << "{}";
    }
};

TEST_F(CommandsTest, ResetUserPreferencesClearsAndRestartsOnlyWhenConfirmed) {
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "Yes" : "No");
        // Both answers run in one test, so the calls, the restart count and the saved file are set
        // up anew for each.
        dialogs.calls.clear();
        restarts = 0;
        write_saved_file();
        MainWindow& window = open(AppState{});
        // Set before the trigger: the item asks its question, and acts on the answer, before
        // trigger() returns.
        dialogs.answer = confirmed;

        window.reset_item()->trigger();

        // Fatal, because front() on an empty vector is undefined.
        ASSERT_GE(dialogs.calls.size(), 1u);
        const RecordingDialogs::Call& question = dialogs.calls.front();
        EXPECT_EQ(question.kind, RecordingDialogs::Kind::Ask);
        EXPECT_EQ(question.owner, &window);
        EXPECT_EQ(question.icon, QMessageBox::Warning);
        EXPECT_EQ(question.title, QStringLiteral("Reset user information"));
        EXPECT_EQ(question.text, QStringLiteral("Reseting user information will restart the "
                                                "application. Continue anyway?"));
        if (confirmed) {
            ASSERT_EQ(dialogs.calls.size(), 2u);
            EXPECT_EQ(dialogs.calls[1].kind, RecordingDialogs::Kind::Inform);
            EXPECT_EQ(dialogs.calls[1].owner, &window);
            EXPECT_EQ(dialogs.calls[1].title, QStringLiteral("User information cleared"));
            EXPECT_EQ(dialogs.calls[1].text, QStringLiteral("User information cleared"));
            EXPECT_FALSE(std::filesystem::exists(saved_file()));
            EXPECT_EQ(restarts, 1);
        } else {
            // "No" ends after the question: no second box, the file still there and no restart.
            EXPECT_EQ(dialogs.calls.size(), 1u);
            EXPECT_TRUE(std::filesystem::exists(saved_file()));
            EXPECT_EQ(restarts, 0);
        }
    }
}

TEST_F(CommandsTest, PanicNyraTestBeforeLoginShowsAnUnownedBox) {
    MainWindow& window = open(AppState{});
    window.panic_nyra_item()->trigger();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    const RecordingDialogs::Call& box = dialogs.calls.front();
    EXPECT_EQ(box.kind, RecordingDialogs::Kind::Error);
    // No owner window, unlike the question and report boxes in the other tests, which belong to
    // the window.
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.title, QStringLiteral("Debugging"));
    EXPECT_EQ(box.text, QStringLiteral("The nyra thread is not yet running"));
}

TEST_F(CommandsTest, PanicNyraTestEndsTheWorkerAndTheWindowOffersARestart) {
    // Set before start_worker, which is handed the context.
    context.clock = &orvik_core::steady_clock();
    AppState state;
    state.name = "Bob";
    state.email = "bob@example.com";
    // Comes before the move into open(): afterwards `state` is moved from and no longer usable for
    // starting a worker.
    nyra_manager::start_worker(state, context);
    MainWindow& window = open(std::move(state));
    // Gives the last check its meaning: the timer was running and has been stopped by the worker's
    // end.
    ASSERT_TRUE(window.event_timer().isActive());

    window.panic_nyra_item()->trigger();
    // The worker ends in its own time, so the event loop is kept turning for up to ten seconds
    // until the box is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.calls.empty(); }, 10000));

    EXPECT_EQ(dialogs.calls.front().title, QStringLiteral("Nyra communication interrupted"));
    EXPECT_FALSE(window.state().worker_alive);
    EXPECT_FALSE(window.event_timer().isActive());
}

TEST_F(CommandsTest, DiagnosticsReportRunsOnceAndReportsItsOutcome) {
    // The archive build waits until the test lets it finish, so the second choice of the item
    // certainly arrives while the first build runs.
    std::promise<void> release;
    // A shared_future can be copied into the callback and waited on by more than one build, so a
    // second build started by mistake would still be counted and then released.
    std::shared_future<void> released = release.get_future().share();
    // Atomic because the build counts on another thread: trigger() returns while the build is
    // still waiting.
    std::atomic<int> builds = 0;
    context.build_diagnostics = [&builds, released] {
        ++builds;
        released.wait();
        return DiagnosticsResult{std::nullopt, "bundling error: Write error"};
    };
    MainWindow& window = open(AppState{});
    window.diagnostics_item()->trigger();
    window.diagnostics_item()->trigger();
    // Checked before the release, while the build cannot have finished; the title gets its suffix
    // as soon as the item is chosen.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Nyra Integrity v0.21.8 - (Generating report)"));
    release.set_value();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.calls.empty(); }, 10000));
    // Lets events that are already queued run, so that a second box would show up in the count
    // below.
    QCoreApplication::processEvents();

    EXPECT_EQ(builds, 1);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    const RecordingDialogs::Call& box = dialogs.calls.front();
    EXPECT_EQ(box.kind, RecordingDialogs::Kind::Error);
    EXPECT_EQ(box.owner, &window);
    EXPECT_EQ(box.title, QStringLiteral("Report error"));
    EXPECT_EQ(box.text, QStringLiteral("Failed to generate report: bundling error: Write error"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Nyra Integrity v0.21.8"));
    EXPECT_FALSE(window.state().diagnostic_report_result.has_value());
}

TEST_F(CommandsTest, FinishedReportOpensItsFolderOrPutsThePathOnTheClipboard) {
    // The archive lies in a folder of its own, and it is this folder, not the zip file, that
    // open_folder is expected to receive.
    const std::string archive = (scratch.path() / "reports" / "2026-05-04T13-07-09UTC" /
                                 "nyra-integrity_2026-05-04T13-07-09UTC.zip")
                                    .string();
    for (const bool opener_starts : {true, false}) {
        SCOPED_TRACE(opener_starts ? "file manager starts" : "file manager missing");
        dialogs.calls.clear();
        // A marker: if it is still there afterwards, the clipboard was not touched.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        std::vector<std::filesystem::path> opened;
        context.build_diagnostics = [archive] { return DiagnosticsResult{archive, {}}; };
        // Stands in for the file manager: notes the folder and answers whether the opener started,
        // which decides between one box and two.
        context.open_folder = [&opened, opener_starts](const std::filesystem::path& folder) {
            opened.push_back(folder);
            return opener_starts;
        };
        MainWindow& window = open(AppState{});
        window.diagnostics_item()->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.calls.empty(); }, 10000));

        EXPECT_EQ(opened, std::vector<std::filesystem::path>{scratch.path() / "reports" /
                                                             "2026-05-04T13-07-09UTC"});
        // The wait above ends at the first box, so with a missing opener the second box has to
        // come from the same run of the handler.
        ASSERT_EQ(dialogs.calls.size(), opener_starts ? 1u : 2u);
        EXPECT_EQ(dialogs.calls[0].kind, RecordingDialogs::Kind::Inform);
        EXPECT_EQ(dialogs.calls[0].title, QStringLiteral("Report"));
        // The platform's own file manager, never another platform's.
        EXPECT_EQ(dialogs.calls[0].text,
                  QStringLiteral("Report generated. It will be opened in the file manager"));
        if (opener_starts) {
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        } else {
            EXPECT_EQ(dialogs.calls[1].kind, RecordingDialogs::Kind::Error);
            EXPECT_EQ(dialogs.calls[1].title, QStringLiteral("Report error"));
            EXPECT_EQ(dialogs.calls[1].text,
                      QStringLiteral("Failed to open report. The report path was copied to the "
                                     "clipboard"));
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(archive));
        }
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Nyra Integrity v0.21.8"));
    }
}

TEST_F(CommandsTest, PanickingReportThreadIsLoggedWithoutABox) {
    // The return type is spelled out because a lambda without a return statement would be deduced
    // as void.
    context.build_diagnostics = []() -> DiagnosticsResult {
        orvik_core::panic("archive builder broke");
    };
    // Has to exist before the item is triggered, so that the message logged about the panic falls
    // within the capture.
    orvik_logger::ScopedCapture capture;
    MainWindow& window = open(AppState{});
    window.diagnostics_item()->trigger();
    // With no box to wait for, the sign of completion is that the window has taken the result out
    // of its state, where choosing the item had put it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !window.state().diagnostic_report_result.has_value(); }, 10000));
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_TRUE(
        capture.contains_text("Failed to join the diagnostic report handle. This usually "
                              "means the report panicked."));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Nyra Integrity v0.21.8"));
}

TEST_F(CommandsTest, ReportNoticeWaitsWhileAnotherHandlerShowsABox) {
    context.build_diagnostics = [] {
        return DiagnosticsResult{std::nullopt, "io error: Permission denied (os error 13)"};
    };
    MainWindow& window = open(AppState{});
    // "No" keeps the reset from adding a box of its own or a restart, so the second call can only
    // be the report's.
    dialogs.answer = false;
    bool report_box_inside = false;
    // Lets the hook do its work once. Should it run again for the report's own box, it must not
    // start another report.
    bool inside = false;
    dialogs.inside_box = [&] {
        // Inside "Reset user information": the report finishes and its notice is delivered.
        if (std::exchange(inside, true)) return;
        // Started directly rather than through the menu item, with the window's own way of posting
        // the notice as the callback.
        request_diagnostics_report(window.ui_context(), [&window] { window.post_report_notice(); });
        auto& report = *window.state().diagnostic_report_result;
        // Polls with a zero timeout, so the event loop keeps turning and the wait ends once the
        // build is done, with the question still open.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return report.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            10000));
        QCoreApplication::processEvents();  // delivers the notice
        // The question is itself the first call, so more than one here would mean that the
        // report's box opened on top of it.
        report_box_inside = dialogs.calls.size() > 1;
    };
    window.reset_item()->trigger();
    EXPECT_FALSE(report_box_inside);
    // The notice is held back, not dropped: once the question has closed, the report's box follows
    // as the second call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.calls.size() == 2; }, 10000));
    EXPECT_EQ(dialogs.calls[1].title, QStringLiteral("Report error"));
}

TEST_F(CommandsTest, ExitEndsTheLoop) {
    MainWindow& window = open(AppState{});
    // Deferred with a zero timer so that it fires inside exec(): asking the application to exit
    // before its loop runs has no effect.
    QTimer::singleShot(0, &window, [&] { window.exit_item()->trigger(); });
    bool timed_out = false;
    QTimer::singleShot(10000, [&] {
        timed_out = true;
        QCoreApplication::exit(1);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(timed_out);
}

TEST(PanicOnTheUiThread, EndsTheProcessWithExitCode101FromAHandler) {
    // This style starts the test program afresh for the child process instead of continuing from a
    // fork, which matters once a process has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // run_guarded has to turn the panic into exit code 101, and the message has to reach the
    // child's standard error, which the last argument is matched against.
    EXPECT_EXIT(run_guarded([] { orvik_core::panic("Testing panic crash"); }),
                ::testing::ExitedWithCode(101), "Testing panic crash");
}

// Panics while handling an event, so the panic leaves through Qt's event delivery and not through
// a handler wrapped in run_guarded.
class Thrower final : public QObject {
  public:
    bool event(QEvent*) override { orvik_core::panic("panic in an event"); }
};

TEST(PanicOnTheUiThread, EndsTheProcessWithExitCode101FromEventDelivery) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The whole block runs in the child process, including the creation of the application.
    // sendEvent delivers at once, without an event loop, and nothing here catches the panic, so
    // the exit code has to come from the delivery path itself.
    EXPECT_EXIT(
        {
            testing::ensure_app();
            Thrower thrower;
            QEvent event(QEvent::User);
            QCoreApplication::sendEvent(&thrower, &event);
        },
        ::testing::ExitedWithCode(101), "panic in an event");
}

}  // namespace
}  // namespace nyra_test_gui::ui
