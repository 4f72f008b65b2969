// Screen switching, layout, and the timer tick's flow of the main window.

#include <cstdint>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "nyra_manager/messages.hpp"
#include "support.hpp"

namespace nyra_test_gui::ui {
namespace {

using nyra_manager::WorkerMessage;
using testing::RecordingDialogs;
using testing::visible_screens;
using testing::WindowFixture;

// Plays the worker and the clock by hand: a state is prepared, given to a window, and
// on_timer_tick() is called directly, after which the visible frame, the recorded dialogs and the
// corner label are compared. Worker messages travel through a channel whose receiving end lies in
// the window's state while the fixture keeps the sending end, so a test can queue a message or end
// the link at a chosen moment. Report counts arrive by another way, through callbacks in the
// context that read the test's local variables, and those must be set before the window opens. The
// screens listed here feed the tests that loop over start screens and switches.
constexpr Screen kScreens[] = {Screen::Login, Screen::Waiting, Screen::CommError, Screen::Progress};

// Holds the sending end for as long as the test runs. If it were local to linked_state(), the
// channel would close on return and the first tick would see a lost worker instead of an idle one.
class MainWindowTest : public ::testing::Test, public WindowFixture {
  protected:
    /// State on `screen` whose worker messages come from `sender`.
    AppState linked_state(Screen screen) {
        auto [tx, rx] = orvik_core::channel<WorkerMessage>();
        // Replaces the sender of an earlier call and so closes that channel. Only the state made
        // last is linked, which is why the loops make a new one for each window.
        sender.emplace(std::move(tx));
        AppState state;
        state.screen = screen;
        state.events.emplace(std::move(rx));
        // Set by hand because no worker is started; the channel alone stands for it.
        state.worker_alive = true;
        return state;
    }

    // Optional for two reasons: there is no channel before linked_state() runs, and reset() lets a
    // test end the worker's side while the window is still open.
    std::optional<orvik_core::Sender<WorkerMessage>> sender;
};

TEST_F(MainWindowTest, FirstShowPicksTheScreenAndStartsTheTimerUnlessLoggingIn) {
    for (Screen first : kScreens) {
        SCOPED_TRACE(static_cast<int>(first));
        AppState state;
        state.screen = first;
        MainWindow& window = open(std::move(state));
        EXPECT_EQ(visible_screens(window), std::vector<Screen>{first});
        // On the login screen there is no worker to poll yet. The interval is already set there,
        // since a stopped QTimer still reports it.
        EXPECT_EQ(window.event_timer().isActive(), first != Screen::Login);
        EXPECT_EQ(window.event_timer().interval(), 250);
    }
}

TEST_F(MainWindowTest, ShowScreenLeavesExactlyTheChosenFrameVisible) {
    MainWindow& window = open(AppState{});
    // Goes through all 16 ordered pairs, including a screen to itself, in a single window, so a
    // frame left visible by an earlier switch would show up in a later pair. The first
    // show_screen() of a pass puts up the starting frame; without it only the target would be
    // tested.
    for (Screen from : kScreens) {
        for (Screen to : kScreens) {
            SCOPED_TRACE(::testing::Message()
                         << static_cast<int>(from) << " -> " << static_cast<int>(to));
            window.state().screen = from;
            window.show_screen();
            window.state().screen = to;
            window.show_screen();
            EXPECT_EQ(visible_screens(window), std::vector<Screen>{to});
        }
    }
}

TEST_F(MainWindowTest, VisibleFrameFillsTheClientAreaLessTheMarginWhenResized) {
    AppState state;
    state.screen = Screen::Waiting;
    MainWindow& window = open(std::move(state));
    EXPECT_EQ(window.centralWidget()->size(), QSize(650, 550));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Nyra Integrity v0.21.8"));

    for (QSize size : {QSize(650, 600), QSize(1000, 820), QSize(700, 640)}) {
        SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
        window.resize(size);
        // Qt applies a layout change later, through a posted event. Activating the grid does it
        // now; otherwise the frame could still have the geometry of the previous size.
        window.grid()->activate();
        const QRect client = window.centralWidget()->rect();
        // The margin is 5 pixels on each side, so a central widget 650 wide gives a frame that
        // starts at x = 5 and is 640 wide. Measuring from the central widget keeps the menu bar's
        // height out of the sum.
        EXPECT_EQ(window.waiting_frame()->geometry(), client.adjusted(5, 5, -5, -5));
    }
}

TEST_F(MainWindowTest, OneTickMovesToTheScreenTheWorkerAsksFor) {
    struct Case {
        const char* what;
        WorkerMessage message;
        Screen expected;
    };
    // The first row expects the screen it starts on: finding a unit must not leave the waiting
    // screen. The last row has no tests in its list and still moves to the progress screen.
    const Case cases[] = {
        {"unit found",
         nyra_manager::message::Event{nyra_manager::event::PluggedIn{nyra::device::UnitType::Usbc}},
         Screen::Waiting},
        {"open failed", nyra_manager::message::Event{nyra_manager::event::NyraDeviceOpenFailed{}},
         Screen::CommError},
        {"list of tests", nyra_manager::message::TestList{"Nyra Integrity", {}}, Screen::Progress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MainWindow& window = open(linked_state(Screen::Waiting));
        // Asserted so that a message that was never queued is not mistaken for a wrong choice of
        // screen.
        ASSERT_TRUE(sender->send(c.message));
        window.on_timer_tick();
        EXPECT_EQ(visible_screens(window), std::vector<Screen>{c.expected});
        EXPECT_TRUE(dialogs.calls.empty());
    }
}

TEST_F(MainWindowTest, TickWhileAnotherHandlerShowsABoxDoesNothingAndTheNextCatchesUp) {
    MainWindow& window = open(linked_state(Screen::Waiting));
    ASSERT_TRUE(sender->send(nyra_manager::message::TestList{
        "Nyra Integrity", {test_list::TestInfo{"Genuine", "", std::nullopt, {}, 0}}}));

    // Starts at a value the check does not expect, so a callback that never ran cannot pass for
    // "no rows".
    std::size_t rows_during_box = 99;
    dialogs.answer = false;
    // Runs while the box is open, in the middle of the menu handler. A tick that took the message
    // there would change the state under that handler.
    dialogs.inside_box = [&] {
        window.on_timer_tick();  // delivered by the box's event loop
        rows_during_box = window.state().tests.size();
    };
    window.reset_item()->trigger();  // opens "Reset user information", answered No
    // The callback refers to local variables and would tick again inside any later box, so it is
    // removed as soon as it has served.
    dialogs.inside_box = nullptr;

    ASSERT_EQ(dialogs.calls.size(), 1u);
    // No row was added during the box, so the message was still in the channel. The next tick
    // takes it and brings the one row and the progress screen.
    EXPECT_EQ(rows_during_box, 0u);
    EXPECT_EQ(visible_screens(window), std::vector<Screen>{Screen::Waiting});

    window.on_timer_tick();
    EXPECT_EQ(window.state().tests.size(), 1u);
    EXPECT_EQ(visible_screens(window), std::vector<Screen>{Screen::Progress});
}

TEST_F(MainWindowTest, ClosedWorkerChannelAsksOnceToRestartAndStopsTheTimer) {
    struct Case {
        bool answer;
        int restarts;
    };
    // The two answers differ only in the restart count, 0 for No and 1 for Yes. Either way the
    // worker counts as gone and the timer stops, so the question is not asked again.
    for (const Case c : {Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.answer ? "Yes" : "No");
        dialogs.calls.clear();
        restarts = 0;
        MainWindow& window = open(linked_state(Screen::Waiting));
        ASSERT_TRUE(window.event_timer().isActive());
        // Destroying the only sender closes the channel, which the next tick finds out when it
        // reads from it.
        sender.reset();  // the worker has ended

        dialogs.answer = c.answer;
        int nested = 0;  // one nested tick, as the box's event loop would deliver
        dialogs.inside_box = [&] {
            // The counter limits this to one nested tick. If that tick wrongly opened a second
            // box, the callback would run again inside it, and without the limit the test would
            // recurse instead of failing on the count of boxes.
            if (nested++ == 0) window.on_timer_tick();
        };
        window.on_timer_tick();
        dialogs.inside_box = nullptr;

        ASSERT_EQ(dialogs.calls.size(), 1u);
        const RecordingDialogs::Call& box = dialogs.calls.front();
        EXPECT_EQ(box.kind, RecordingDialogs::Kind::Ask);
        EXPECT_EQ(box.owner, &window);
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.title, QStringLiteral("Nyra communication interrupted"));
        // fromUtf8 is needed because the literal spells its non-ASCII characters as UTF-8 bytes.
        // The comparison is exact, including the \r\n line ends.
        EXPECT_EQ(box.text,
                  QString::fromUtf8(
                      "Oh snap! Looks like we lost the communication with your nyra unit. This "
                      "might have happened because:\r\n\r\n  \xE2\x80\xA2 The unit was "
                      "unplugged\r\n  \xE2\x80\xA2 The code crashed (a report should already "
                      "have been sent)\r\n\r\nDo you wish to restart the application?"));
        EXPECT_FALSE(window.state().worker_alive);
        EXPECT_FALSE(window.event_timer().isActive());
        EXPECT_EQ(restarts, c.restarts);
        EXPECT_EQ(visible_screens(window), std::vector<Screen>{Screen::Waiting});
    }
}

// The count sits in the menu bar's corner, says nothing while no report waits, and follows the
// outbox every few ticks without a message from the worker.
TEST_F(MainWindowTest, WaitingReportsShowQuietlyInTheMenuBarCorner) {
    std::size_t waiting = 2;
    // Captures by reference, so assigning to the local variable later changes what the window
    // reads. It is set before open() because the first show must already display the 2.
    context.waiting_reports = [&waiting] { return waiting; };
    MainWindow& window = open(linked_state(Screen::Waiting));
    QLabel* label = window.waiting_reports_label();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(window.menuBar()->cornerWidget(Qt::TopRightCorner), label);
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), QStringLiteral("2 reports waiting to be sent"));

    struct Step {
        std::size_t waiting;
        const char* text;  // nullptr: hidden
    };
    // Covers the singular, the hidden state, and the return from hidden with a new number.
    const Step steps[] = {
        {1, "1 report waiting to be sent"}, {0, nullptr}, {17, "17 reports waiting to be sent"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.waiting);
        waiting = step.waiting;
        // The count is not read on every tick. Running a whole period guarantees one refresh
        // wherever the window's tick counter stands.
        for (int i = 0; i < kWaitingReportsTicks; ++i) window.on_timer_tick();
        EXPECT_EQ(label->isHidden(), step.text == nullptr);
        if (step.text != nullptr) {
            EXPECT_EQ(label->text(), QString::fromUtf8(step.text));
        }
    }
}

// Reports that are gone (lost this session, or dropped by the full outbox) are said in red
// beside the count, and stay until the outbox forgets the drops.
TEST_F(MainWindowTest, LostAndDroppedReportsShowInRedInTheCorner) {
    std::size_t waiting = 0;
    std::uint64_t dropped = 0;
    context.waiting_reports = [&waiting] { return waiting; };
    context.dropped_reports = [&dropped] { return dropped; };
    MainWindow& window = open(linked_state(Screen::Waiting));
    QLabel* label = window.waiting_reports_label();
    EXPECT_TRUE(label->isHidden());

    // The three numbers reach the label by two routes: waiting and dropped through the callbacks,
    // lost through the window's state.
    struct Step {
        std::size_t waiting;
        std::uint64_t dropped;
        std::size_t lost;
        std::vector<const char*> shown;  // in this order; empty: hidden
        bool red;
    };
    // The rows build up and then shrink. A dropped count standing alone adds "(outbox full)", and
    // the last row, with nothing lost or dropped, must lose the red again.
    const Step steps[] = {
        {0, 0, 1, {"1 report lost"}, true},
        {3, 0, 1, {"3 reports waiting to be sent", "1 report lost"}, true},
        {3,
         801,
         2,
         {"3 reports waiting to be sent", "2 reports lost", "801 reports dropped"},
         true},
        {0, 1, 0, {"1 report dropped (outbox full)"}, true},
        {2, 0, 0, {"2 reports waiting to be sent"}, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.shown.empty() ? "hidden" : step.shown.front());
        waiting = step.waiting;
        dropped = step.dropped;
        window.state().lost_reports = step.lost;
        for (int i = 0; i < kWaitingReportsTicks; ++i) window.on_timer_tick();
        EXPECT_FALSE(label->isHidden());
        const auto text = label->text().toStdString();
        std::size_t at = 0;
        // Each search starts where the previous part was found, so the parts must appear in the
        // listed order. Text between them, such as markup or separators, is allowed.
        for (const char* part : step.shown) {
            const auto found = text.find(part, at);
            ASSERT_NE(found, std::string::npos) << text;
            at = found;
        }
        // The colour is looked for in the label's markup, and its absence is checked too: a count
        // that is only waiting must not be red.
        EXPECT_EQ(text.find("#b00020") != std::string::npos, step.red) << text;
    }
}

// The corner count is shown whole whatever it says and however narrow the window is made: the
// label gets at least its size hint, inside the menu bar, beside the File menu.
TEST_F(MainWindowTest, CornerCountIsNeverClipped) {
    std::size_t waiting = 0;
    std::uint64_t dropped = 0;
    context.waiting_reports = [&waiting] { return waiting; };
    context.dropped_reports = [&dropped] { return dropped; };
    struct Case {
        const char* what;
        std::size_t waiting;
        std::uint64_t dropped;
        std::size_t lost;
        int width;  // asked for; 0: the default
    };
    // 18446744073709551615 is the largest 64-bit unsigned value, so no dropped count can have more
    // than its 20 digits. The widths 320 and 1 ask for less than the window may need.
    const Case cases[] = {
        {"one waiting, default width", 1, 0, 0, 0},
        {"long counts from the first show", 123456789, 18446744073709551615u, 0, 0},
        {"every kind with long counts, default width", 123456789, 18446744073709551615u, 4000, 0},
        {"every kind, narrow window", 3, 801, 2, 320},
        {"one waiting, narrowest window", 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        waiting = c.waiting;
        dropped = c.dropped;
        MainWindow& window = open(linked_state(Screen::Waiting));
        window.state().lost_reports = c.lost;
        // The lost count is set after the window has opened, so the label is refreshed directly
        // here instead of by running a period of ticks.
        window.refresh_waiting_reports();
        // Qt does not shrink a window below its minimum size, so asking for a width of 1 yields
        // the narrowest one it allows.
        if (c.width > 0) window.resize(c.width, window.height());
        // Lets the posted layout events run, so that the geometry read below belongs to the new
        // text and width.
        QApplication::processEvents();

        QLabel* label = window.waiting_reports_label();
        ASSERT_TRUE(label->isVisible());
        // Relative to the menu bar, the label's parent, and so in the same coordinates as the
        // bar's rect() and the File menu's area below.
        const QRect shown = label->geometry();
        EXPECT_GE(shown.width(), label->sizeHint().width());
        EXPECT_GE(shown.height(), label->sizeHint().height());
        EXPECT_TRUE(window.menuBar()->rect().contains(shown))
            << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height()
            << " in a menu bar " << window.menuBar()->width() << " wide";
        const QRect file = window.menuBar()->actionGeometry(window.file_menu()->menuAction());
        EXPECT_FALSE(file.intersects(shown));
        // The rest of the window keeps at least its own minimum width.
        EXPECT_GE(window.centralWidget()->width(),
                  window.centralWidget()->minimumSizeHint().width());
    }

    // A count that grows while the window is open is shown whole as well.
    waiting = 1;
    dropped = 0;
    MainWindow& window = open(linked_state(Screen::Waiting));
    window.resize(400, window.height());
    QApplication::processEvents();
    waiting = 987654321;
    dropped = 123456789;
    window.state().lost_reports = 55555;
    // Takes the ordinary path through the timer this time: the window was laid out and narrowed
    // for "1 report", and the tick that brings the longer text must also make room for it.
    for (int i = 0; i < kWaitingReportsTicks; ++i) window.on_timer_tick();
    QApplication::processEvents();
    QLabel* label = window.waiting_reports_label();
    EXPECT_GE(label->width(), label->sizeHint().width());
    EXPECT_TRUE(window.menuBar()->rect().contains(label->geometry()));
}

}  // namespace
}  // namespace nyra_test_gui::ui
