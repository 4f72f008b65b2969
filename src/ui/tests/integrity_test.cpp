// The progress screen driven through the worker's messages: rows, icons, phase text, result.

#include <chrono>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "nyra_manager/messages.hpp"
#include "resources/nyra_resources.hpp"
#include "support.hpp"
#include "ui/integrity.hpp"

namespace nyra_test_gui::ui {
namespace {

using namespace std::chrono_literals;
using nyra_manager::ReportFate;
using nyra_manager::ReportOutcome;
using nyra_manager::WorkerMessage;
using test_list::RowStatus;
using test_list::TestInfo;
using testing::WindowFixture;
namespace message = nyra_manager::message;
namespace status = test_list::status;

QImage as_argb(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage icon_image(const QTableWidgetItem* item) {
    return as_argb(item->icon().pixmap(16, 16).toImage());
}

QImage picture(const QLabel* label) {
    return as_argb(label->pixmap().toImage());
}

/// The header picture as a label shows it: scaled to 148 x 81 and held as a pixmap.
QImage header_image(const char* name) {
    return as_argb(
        QPixmap::fromImage(nyra_load_image(QString::fromUtf8(name), QSize(148, 81))).toImage());
}

class ProgressTest : public ::testing::Test, public WindowFixture {
  protected:
    MainWindow& open_progress(bool active = false) {
        auto [tx, rx] = orvik_core::channel<WorkerMessage>();
        sender.emplace(std::move(tx));
        AppState state;
        state.screen = Screen::Waiting;
        state.events.emplace(std::move(rx));
        state.worker_alive = true;
        return active ? open_active(std::move(state)) : open(std::move(state));
    }

    /// Sends `messages` and runs one tick.
    void deliver(std::initializer_list<WorkerMessage> messages) {
        for (const WorkerMessage& m : messages) ASSERT_TRUE(sender->send(m));
        window().on_timer_tick();
    }

    QString cell(int row, int column) {
        const QTableWidgetItem* item = list()->item(row, column);
        return item == nullptr ? QStringLiteral("<none>") : item->text();
    }
    QTableWidget* list() { return window().progress().list(); }

    std::optional<orvik_core::Sender<WorkerMessage>> sender;
};

const std::vector<TestInfo> kCatalogue{
    {"Identity (Any)", "", std::nullopt, status::Pending{}, 0},
    {"Genuine", "", std::nullopt, status::Pending{}, 1},
    {"Reset", "", std::nullopt, status::Pending{}, 2},
    {"Write EDID (Screen A)", "", std::nullopt, status::Pending{}, 3},
};

TEST_F(ProgressTest, ListIsBuiltFromTheTestListAndRowsFollowStartedAndFinishedTests) {
    open_progress();
    deliver({message::TestList{"Nyra Integrity", kCatalogue}});

    ASSERT_EQ(list()->columnCount(), 5);
    const char* headers[] = {"Number", "Name", "Details", "Duration", "Status"};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(list()->horizontalHeaderItem(c)->text(), QString::fromUtf8(headers[c]));
    }
    ASSERT_EQ(list()->rowCount(), 4);
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(cell(r, 0), QString::number(r));
        EXPECT_EQ(cell(r, 1), QString::fromStdString(kCatalogue[r].name));
        EXPECT_EQ(cell(r, 2), QString());
        EXPECT_EQ(cell(r, 3), QStringLiteral("-"));
        EXPECT_EQ(cell(r, 4), QStringLiteral("Pending"));
        EXPECT_TRUE(list()->item(r, 0)->icon().isNull());
    }

    // Finished rows carry the plain catalogue name; the list keeps its own.
    deliver({
        message::TestFinished{0, {"Identity", "USB-C, Image 1", 400us, status::Success{}, 0}},
        message::TestStarted{1, {"Genuine", "", std::nullopt, status::Running{}, 1}},
        message::TestFinished{2,
                              {"Reset", "unit did not come back", 1534ms,
                               status::Failure{"TestError { kind: Timeout }"}, 2}},
        message::TestFinished{
            3, {"Write EDID", "Skipped due to previous failure", 61999ms, status::Skipped{}, 3}},
        message::TestFinished{40, {"Nowhere", "x", 1s, status::Success{}, 40}},
    });

    struct Expected {
        const char* name;
        const char* details;
        const char* duration;
        const char* word;
        const char* icon;
    };
    const Expected expected[] = {
        {"Identity (Any)", "USB-C, Image 1", "< 1 ms", "Success", "SUCCESS"},
        {"Genuine", "", "-", "Running", "PROGRESS"},
        {"Reset", "unit did not come back", "1534 ms", "Failure", "ERROR"},
        {"Write EDID (Screen A)", "Skipped due to previous failure", "61 s", "Skipped", "SKIPPED"},
    };
    ASSERT_EQ(list()->rowCount(), 4);  // index 40 named no row
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const Expected& e = expected[r];
        EXPECT_EQ(cell(r, 0), QString::number(r));
        EXPECT_EQ(cell(r, 1), QString::fromUtf8(e.name));
        EXPECT_EQ(cell(r, 2), QString::fromUtf8(e.details));
        EXPECT_EQ(cell(r, 3), QString::fromUtf8(e.duration));
        EXPECT_EQ(cell(r, 4), QString::fromUtf8(e.word));
        EXPECT_EQ(icon_image(list()->item(r, 0)), as_argb(nyra_load_image(e.icon)));
    }
    EXPECT_TRUE(window().state().changed_rows.empty());
    EXPECT_FALSE(window().state().tests_changed);
}

TEST_F(ProgressTest, RefreshIgnoresIndicesWithoutARowAndNeverRewritesNames) {
    MainWindow& w = open_progress();
    deliver({message::TestList{"Nyra Integrity", kCatalogue}});
    AppState& state = w.state();
    state.tests[1].name = "Renamed";
    state.tests[1].status = status::Success{};
    state.changed_rows = {1, 4, 200};
    w.progress().refresh_rows(state);
    EXPECT_EQ(cell(1, 1), QStringLiteral("Genuine"));
    EXPECT_EQ(cell(1, 4), QStringLiteral("Success"));
    EXPECT_EQ(list()->rowCount(), 4);

    // A row that exists in the state but not (yet) in the list is skipped too.
    state.tests.push_back({"Extra", "", std::nullopt, status::Success{}, 4});
    w.progress().refresh_rows(state);
    EXPECT_EQ(list()->rowCount(), 4);
}

TEST_F(ProgressTest, FooterShowsIdleOrTheRunsDuration) {
    struct Case {
        const char* what;
        RunPhase phase;
        const char* text;
    };
    const orvik_core::Instant now = clock.now();
    const Case cases[] = {
        {"idle", phase::Idle{}, "Idle"},
        {"running for 65.42 s", phase::Running{now - 65420ms}, "Duration: 01:05:42"},
        {"finished after 3 min 7.25 s", phase::Finished{187250ms}, "Duration: 03:07:25"},
        {"finished after 100 min", phase::Finished{6000s}, "Duration: 100:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MainWindow& w = open_progress();
        w.state().run_phase = c.phase;
        w.on_timer_tick();  // the phase text is set on every tick, with or without messages
        EXPECT_EQ(w.progress().phase_label()->text(), QString::fromUtf8(c.text));
    }
}

TEST_F(ProgressTest, RunningRunShowsTheInProgressPicturesOnce) {
    MainWindow& w = open_progress();
    w.state().run_phase = phase::Running{clock.now()};
    deliver({message::TestList{"Nyra Integrity", kCatalogue}});
    EXPECT_TRUE(w.progress().pictures_shown());
    EXPECT_EQ(picture(w.progress().left_picture()), header_image("IN_PROGRESS"));
    EXPECT_EQ(picture(w.progress().right_picture()), header_image("IN_PROGRESS"));
    EXPECT_FALSE(w.progress().again_button()->isVisible());
    EXPECT_FALSE(w.progress().unplug_label()->isVisible());
}

TEST_F(ProgressTest, FinishedRunColoursTheListAndFocusesTestAgain) {
    struct Case {
        const char* what;
        RowStatus last;
        QColor background;
        const char* left;
        const char* right;
    };
    const Case cases[] = {
        {"all passed or skipped", status::Skipped{}, QColor(200, 255, 200), "SUCCESS1", "SUCCESS2"},
        {"one failure", status::Failure{"TestError"}, QColor(255, 200, 200), "FAILURE", "FAILURE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restarts = 0;
        MainWindow& w = open_progress(true);
        w.state().run_phase = phase::Running{clock.now()};
        deliver({message::TestList{"Nyra Integrity", kCatalogue}});
        deliver({
            message::TestFinished{0, {"Identity", "", 1ms, status::Success{}, 0}},
            message::TestFinished{1, {"Genuine", "", 1ms, status::Success{}, 1}},
            message::TestFinished{2, {"Reset", "", 1ms, status::Success{}, 2}},
            message::TestFinished{3, {"Write EDID", "", 1ms, c.last, 3}},
            message::Finished{},
        });

        // An empty part of the list shows the list's background.
        const QImage shot = list()->viewport()->grab().toImage();
        EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() - 3), c.background);
        EXPECT_EQ(picture(w.progress().left_picture()), header_image(c.left));
        EXPECT_EQ(picture(w.progress().right_picture()), header_image(c.right));
        EXPECT_TRUE(w.progress().unplug_label()->isVisible());
        EXPECT_TRUE(w.progress().again_button()->isVisible());
        ASSERT_EQ(QApplication::focusWidget(), w.progress().again_button());

        // Space goes to the focused widget: the button, which restarts.
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Space);
        EXPECT_EQ(restarts, 1);
    }
}

// A run whose report was lost (or refused) says so in red where the hint stands, with the
// reason in its tooltip; the next run's list brings the hint back.
TEST_F(ProgressTest, ALostReportIsShownOnTheResultScreen) {
    struct Case {
        const char* what;
        ReportOutcome report;
        const char* text;  // the start of the line under the list
        bool red;
    };
    const Case cases[] = {
        {"uploaded", {ReportFate::Uploaded, {}}, "Your screen may flash multiple times.", false},
        {"waiting", {ReportFate::Waiting, "down"}, "Your screen may flash multiple times.", false},
        {"lost",
         {ReportFate::Lost, "not delivered (no service) and not kept in the outbox /x (full)"},
         "The report of this run was lost.",
         true},
        {"refused",
         {ReportFate::Refused, "ServerError(\"Invalid Response: bad key\")"},
         "The service refused this run's report.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MainWindow& w = open_progress(true);
        w.state().run_phase = phase::Running{clock.now()};
        deliver({message::TestList{"Nyra Integrity", kCatalogue}});
        deliver({message::TestFinished{0, {"Identity", "", 1ms, status::Success{}, 0}},
                 message::Finished{c.report}});
        QLabel* line = w.progress().hint();
        EXPECT_TRUE(line->text().startsWith(QString::fromUtf8(c.text)))
            << line->text().toStdString();
        EXPECT_EQ(line->styleSheet().contains(QStringLiteral("#b00020")), c.red);
        if (c.red) {
            EXPECT_EQ(line->toolTip().toStdString(), c.report.detail);
            // The next unit's run starts with the hint again.
            w.state().run_phase = phase::Idle{};
            deliver({message::TestList{"Nyra Integrity", kCatalogue}});
            EXPECT_EQ(line->text(), QStringLiteral("Your screen may flash multiple times."));
            EXPECT_FALSE(line->styleSheet().contains(QStringLiteral("#b00020")));
        }
    }
}

TEST_F(ProgressTest, ListKeepsTheRunningRowAndThenTheFirstFailureInView) {
    // A list longer than the window shows: rows below the fold must scroll into view.
    std::vector<TestInfo> long_list;
    for (std::uint8_t i = 0; i < 40; ++i)
        long_list.push_back({"Test " + std::to_string(i), "", std::nullopt, status::Pending{}, i});
    const auto in_view = [this](int row) {
        const QRect cell_rect = list()->visualItemRect(list()->item(row, 0));
        return list()->viewport()->rect().contains(cell_rect);
    };

    MainWindow& w = open_progress(true);
    w.state().run_phase = phase::Running{clock.now()};
    deliver({message::TestList{"Nyra Integrity", long_list}});
    ASSERT_FALSE(in_view(35));
    deliver({message::TestStarted{35, {"Test 35", "", std::nullopt, status::Running{}, 35}}});
    EXPECT_TRUE(in_view(35));

    // At the end the first failed row is shown, wherever the run stopped.
    deliver({
        message::TestFinished{35, {"Test 35", "", 1ms, status::Success{}, 35}},
        message::TestFinished{3, {"Test 3", "", 1ms, status::Failure{"TestError"}, 3}},
        message::TestFinished{39, {"Test 39", "", 1ms, status::Failure{"TestError"}, 39}},
        message::Finished{},
    });
    EXPECT_TRUE(in_view(3));
}

TEST_F(ProgressTest, WidestTextsFitTheirColumns) {
    open_progress();
    const QFontMetrics metrics(list()->font());
    // A cell needs its text plus the item view's margins on both sides.
    const auto fits = [&](int column, const char* text) {
        return metrics.horizontalAdvance(QString::fromUtf8(text)) + 8 <=
               list()->columnWidth(column);
    };
    EXPECT_TRUE(fits(3, "59999 ms")) << list()->columnWidth(3);
    EXPECT_TRUE(fits(3, "- ")) << list()->columnWidth(3);
}

TEST_F(ProgressTest, SpaceNoLongerContinuesOnceTheListHasTheFocus) {
    MainWindow& w = open_progress(true);
    deliver({message::TestList{"Nyra Integrity", kCatalogue}, message::Finished{}});
    ASSERT_EQ(QApplication::focusWidget(), w.progress().again_button());

    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_NE(QApplication::focusWidget(), w.progress().again_button());
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Space);
    EXPECT_EQ(restarts, 0);

    QTest::mouseClick(w.progress().again_button(), Qt::LeftButton);
    EXPECT_EQ(restarts, 1);
}

}  // namespace
}  // namespace nyra_test_gui::ui
