// The progress screen driven through the worker's messages: rows, icons, phase text, result.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include "nyra_manager/messages.hpp"
#include "resources/nyra_resources.hpp"
#include "support.hpp"
#include "ui/integrity.hpp"
#include "ui/ui_common.hpp"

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
        deliver(std::vector<WorkerMessage>(messages));
    }
    void deliver(const std::vector<WorkerMessage>& messages) {
        for (const WorkerMessage& m : messages) ASSERT_TRUE(sender->send(m));
        window().on_timer_tick();
    }

    QString cell(int row, int column) {
        const QTableWidgetItem* item = list()->item(row, column);
        return item == nullptr ? QStringLiteral("<none>") : item->text();
    }
    QTableWidget* list() { return window().progress().list(); }

    /// Whether the whole of `row` is inside the list's visible area.
    bool wholly_in_view(int row) {
        const QRect cell_rect = list()->visualItemRect(list()->item(row, 0));
        return cell_rect.isValid() && list()->viewport()->rect().contains(cell_rect);
    }
    std::vector<int> selected_rows() {
        std::vector<int> rows;
        for (const QModelIndex& index : list()->selectionModel()->selectedRows())
            rows.push_back(index.row());
        return rows;
    }

    /// Resizes the window and lets the layouts and the list's header follow.
    void resize_window(QSize size) {
        window().resize(size);
        QApplication::processEvents();
    }

    std::optional<orvik_core::Sender<WorkerMessage>> sender;
};

/// `count` pending rows "Test 0", "Test 1", ...
std::vector<TestInfo> pending_rows(std::uint8_t count) {
    std::vector<TestInfo> rows;
    for (std::uint8_t i = 0; i < count; ++i)
        rows.push_back({"Test " + std::to_string(i), "", std::nullopt, status::Pending{}, i});
    return rows;
}

/// A whole run delivered in one tick, as on the bench's virtual clock: every row finished
/// (passed, or failed at `failures` with `details`) and the run's end. No row is running when
/// the window sees it.
std::vector<WorkerMessage> whole_run(std::uint8_t count, const std::vector<std::uint8_t>& failures,
                                     const std::string& details,
                                     ReportOutcome report = {ReportFate::Uploaded, {}}) {
    std::vector<WorkerMessage> messages;
    for (std::uint8_t i = 0; i < count; ++i) {
        const bool failed = std::ranges::find(failures, i) != failures.end();
        const RowStatus result =
            failed ? RowStatus{status::Failure{"TestError"}} : RowStatus{status::Success{}};
        messages.push_back(message::TestFinished{
            i, {"Test " + std::to_string(i), failed ? details : "fine", 1ms, result, i}});
    }
    messages.push_back(message::Finished{std::move(report)});
    return messages;
}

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

// The Details column may be too narrow for its text: the tooltip always holds all of it, and
// follows the row as the text changes (no stale text when the new one is empty).
TEST_F(ProgressTest, DetailsAndNameCellsCarryTheirWholeTextInATooltip) {
    open_progress();
    const std::string long_details =
        "Failed to verify Nyra: the device validation service answered 503 Service Unavailable "
        "(upstream connect error or disconnect/reset before headers)";
    std::vector<TestInfo> catalogue = kCatalogue;
    catalogue[3].details = "Screen A";
    catalogue[3].name = "Set LED Mode (Mode: Flash) and then some more words";
    deliver({message::TestList{"Nyra Integrity", catalogue}});
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(list()->item(r, 1)->toolTip().toStdString(), catalogue[r].name);
        EXPECT_EQ(list()->item(r, 2)->toolTip().toStdString(), catalogue[r].details);
    }

    struct Step {
        const char* what;
        WorkerMessage message;
        std::string tooltip;
    };
    const Step steps[] = {
        {"progress of a running row",
         message::TestStarted{3, {"x", "Progress: 42%", std::nullopt, status::Running{}, 3}},
         "Progress: 42%"},
        {"a failure longer than the column",
         message::TestFinished{3, {"x", long_details, 2s, status::Failure{"TestError"}, 3}},
         long_details},
        {"then no details at all", message::TestFinished{3, {"x", "", 2s, status::Success{}, 3}},
         ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        deliver({step.message});
        EXPECT_EQ(list()->item(3, 2)->toolTip().toStdString(), step.tooltip);
        EXPECT_EQ(list()->item(3, 2)->text().toStdString(), step.tooltip);
    }
    // The long text is wider than its cell: what the cell shows is cut short.
    EXPECT_GT(QFontMetrics(list()->font()).horizontalAdvance(QString::fromStdString(long_details)),
              list()->columnWidth(2));
}

// At the default size the columns are 50, 150, 250, 70 and what Status needs; only Details
// grows or shrinks with the window (or gives way to the vertical scroll bar), and the columns
// always fill the list exactly: no horizontal scroll bar, no gap.
TEST_F(ProgressTest, DetailsTakesTheExtraWidthAndStatusKeepsItsOwn) {
    MainWindow& w = open_progress();
    const QSize default_size = w.size();
    const int status_width = list()->columnWidth(4);
    const QFontMetrics metrics(list()->font());
    for (const char* word : {"Pending", "Running", "Skipped", "Success", "Failure"}) {
        EXPECT_LE(metrics.horizontalAdvance(QString::fromUtf8(word)) + 8, status_width) << word;
    }

    struct Case {
        const char* what;
        int extra_width;
        std::uint8_t rows;
        int details;  // expected width; -1: whatever is left, at least 100
    };
    const Case cases[] = {
        {"default size", 0, 4, 250},
        {"350 px wider", 350, 4, 600},
        {"1250 px wider", 1250, 4, 1500},
        {"60 px narrower", -60, 4, 190},
        {"default size, more rows than fit", 0, 40, -1},
        {"wider, more rows than fit", 350, 40, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deliver({message::TestList{"Nyra Integrity", pending_rows(c.rows)}});
        resize_window(default_size + QSize(c.extra_width, 0));
        const int widths[] = {list()->columnWidth(0), list()->columnWidth(1),
                              list()->columnWidth(2), list()->columnWidth(3),
                              list()->columnWidth(4)};
        EXPECT_EQ(widths[0], 50);
        EXPECT_EQ(widths[1], 150);
        EXPECT_EQ(widths[3], 70);
        EXPECT_EQ(widths[4], status_width);
        if (c.details >= 0) {
            EXPECT_EQ(widths[2], c.details);
        } else {
            EXPECT_GE(widths[2], 100 + c.extra_width);
            EXPECT_TRUE(list()->verticalScrollBar()->isVisible());
        }
        EXPECT_EQ(widths[0] + widths[1] + widths[2] + widths[3] + widths[4],
                  list()->viewport()->width());
        EXPECT_FALSE(list()->horizontalScrollBar()->isVisible());
    }
    // Back at the default size Details has its 250 again.
    deliver({message::TestList{"Nyra Integrity", kCatalogue}});
    resize_window(default_size);
    EXPECT_EQ(list()->columnWidth(2), 250);
    EXPECT_EQ(list()->columnWidth(4), status_width);
}

// After a failed run the operator reads the first failure without touching the mouse: its row
// is selected and wholly in view, its whole text is under the list, and space still continues
// (the button keeps the focus). The line under the footer still says when the report was lost.
TEST_F(ProgressTest, AfterAFailedRunTheFirstFailureIsSelectedInViewAndReadable) {
    const std::string long_details =
        "Failed to verify Nyra: the device validation service is not available (no connection "
        "to validation.example.com after 3 attempts; the last one timed out after 30 s)";
    const ReportOutcome kUploaded{ReportFate::Uploaded, {}};
    struct Case {
        const char* what;
        std::uint8_t rows;
        std::vector<std::uint8_t> failures;
        std::string details;
        ReportOutcome report;
    };
    const Case cases[] = {
        {"first row of a short list", 4, {0, 2}, "unit did not come back", kUploaded},
        {"below the fold", 40, {31, 36}, long_details, kUploaded},
        {"last row, report lost", 40, {39}, long_details, {ReportFate::Lost, "disk full"}},
        {"near the top after the list followed a late row", 40, {1}, "short", kUploaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restarts = 0;
        MainWindow& w = open_progress(true);
        w.state().run_phase = phase::Running{clock.now()};
        deliver({message::TestList{"Nyra Integrity", pending_rows(c.rows)}});
        // The list has followed a running row near the end before the run ended.
        deliver({message::TestStarted{
            static_cast<std::uint8_t>(c.rows - 1),
            {"Last", "", std::nullopt, status::Running{}, static_cast<std::uint8_t>(c.rows - 1)}}});
        deliver(whole_run(c.rows, c.failures, c.details, c.report));

        const int first = c.failures.front();
        EXPECT_EQ(selected_rows(), std::vector<int>{first});
        EXPECT_TRUE(wholly_in_view(first));
        ClampedLabel* text = w.progress().row_text();
        ASSERT_TRUE(text->isVisible());
        const std::string summary =
            std::to_string(first) + " Test " + std::to_string(first) + " \u2014 " + c.details;
        EXPECT_EQ(text->full_text().toStdString(), summary);
        EXPECT_EQ(text->toolTip().toStdString(), summary);
        // All of it is shown, on lines of the label's width.
        EXPECT_EQ(text->text().split(QLatin1Char('\n')).join(QLatin1Char(' ')).toStdString(),
                  summary);
        // Between the list and the footer, overlapping neither; the hint line stays below.
        EXPECT_GE(text->geometry().top(), list()->geometry().bottom());
        EXPECT_LT(text->geometry().bottom(),
                  w.progress().phase_label()->mapTo(w.progress_frame(), QPoint(0, 0)).y());
        QLabel* hint = w.progress().hint();
        EXPECT_TRUE(hint->isVisible());
        EXPECT_EQ(hint->text() == QStringLiteral("The report of this run was lost."),
                  c.report.fate == ReportFate::Lost);

        ASSERT_EQ(QApplication::focusWidget(), w.progress().again_button());
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Space);
        EXPECT_EQ(restarts, 1);
    }
}

// The text under the list follows the selection while the result is shown; the next run's
// list starts without it.
TEST_F(ProgressTest, TextUnderTheListFollowsTheSelectedRow) {
    MainWindow& w = open_progress(true);
    w.state().run_phase = phase::Running{clock.now()};
    deliver({message::TestList{"Nyra Integrity", pending_rows(8)}});
    ClampedLabel* text = w.progress().row_text();
    list()->selectRow(2);  // during the run: nothing under the list
    EXPECT_FALSE(text->isVisible());

    deliver(whole_run(8, {5}, "Broken pipe"));
    EXPECT_EQ(text->full_text(), QStringLiteral("5 Test 5 \u2014 Broken pipe"));
    const int height = text->height();

    list()->selectRow(3);
    EXPECT_EQ(text->full_text(), QStringLiteral("3 Test 3 \u2014 fine"));
    list()->item(6, 2)->setText({});
    list()->selectRow(6);  // no details: the status word
    EXPECT_EQ(text->full_text(), QStringLiteral("6 Test 6 \u2014 Success"));
    EXPECT_EQ(text->height(), height);  // the list does not jump from row to row

    list()->clearSelection();
    EXPECT_FALSE(text->isVisible());
    list()->selectRow(5);
    deliver({message::TestList{"Nyra Integrity", pending_rows(8)}});
    EXPECT_FALSE(text->isVisible());
    EXPECT_TRUE(selected_rows().empty());
}

// A text too long for three lines ends its third with an ellipsis; the tooltip holds it all.
TEST_F(ProgressTest, ATextTooLongForTheLinesUnderTheListIsCutShortVisibly) {
    MainWindow& w = open_progress(true);
    std::string details;
    for (int i = 0; i < 60; ++i) details += "word" + std::to_string(i) + " ";
    deliver({message::TestList{"Nyra Integrity", pending_rows(4)}});
    deliver(whole_run(4, {2}, details));
    ClampedLabel* text = w.progress().row_text();
    const QStringList lines = text->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
    EXPECT_TRUE(text->toolTip().contains(QString::fromStdString(details)));
    const QFontMetrics metrics(text->font());
    for (const QString& line : lines) {
        EXPECT_LE(metrics.horizontalAdvance(line), text->contentsRect().width());
    }
    EXPECT_LE(3 * metrics.lineSpacing(), text->contentsRect().height());
}

// A passed run ends with the list on its last row, shown whole, also when the whole run arrived
// in one tick (no running row to follow) and nothing under the list.
TEST_F(ProgressTest, AfterAPassedRunTheLastRowIsWhole) {
    for (const std::uint8_t rows : {std::uint8_t{4}, std::uint8_t{19}, std::uint8_t{40}}) {
        SCOPED_TRACE(rows);
        MainWindow& w = open_progress(true);
        w.state().run_phase = phase::Running{clock.now()};
        deliver({message::TestList{"Nyra Integrity", pending_rows(rows)}});
        deliver(whole_run(rows, {}, ""));
        EXPECT_TRUE(wholly_in_view(rows - 1));
        EXPECT_TRUE(selected_rows().empty());
        EXPECT_FALSE(w.progress().row_text()->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), w.progress().again_button());
    }
}

TEST(ClampLines, BreaksAtWordsWithinTheWidthAndCutsShortWithAnEllipsis) {
    testing::ensure_app();
    QFont font = ui_font(16);
    const QFontMetrics metrics(font);
    struct Case {
        const char* what;
        QString text;
        int width;
        int max_lines;
        int lines;  // expected number of lines
        bool cut;   // the last line ends with an ellipsis
    };
    const QString words = QStringLiteral(
        "Failed to verify Nyra: the device validation service is not available right now");
    const QString one_word = QString(80, QLatin1Char('x'));
    const Case cases[] = {
        {"empty", QString(), 300, 3, 0, false},
        {"fits one line", QStringLiteral("Broken pipe"), 300, 3, 1, false},
        {"wraps onto two lines", words, metrics.horizontalAdvance(words) / 2 + 40, 3, 2, false},
        {"needs more lines than allowed", words, 120, 3, 3, true},
        {"one line allowed", words, 200, 1, 1, true},
        {"a word wider than the line is broken", one_word,
         metrics.horizontalAdvance(one_word) / 2 + 10, 3, 2, false},
        {"line breaks in the text are kept", QStringLiteral("first\nsecond"), 300, 3, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString shown = clamp_lines(c.text, font, c.width, c.max_lines);
        const QStringList lines = shown.isEmpty() ? QStringList() : shown.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), c.lines) << shown.toStdString();
        for (const QString& line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line), c.width) << line.toStdString();
        }
        EXPECT_EQ(!lines.isEmpty() && lines.back().endsWith(QChar(0x2026)), c.cut);
        if (!c.cut) {
            // Nothing lost: the lines hold every character of the text, in order.
            QString joined = lines.join(QString());
            QString original = c.text;
            original.remove(QLatin1Char(' ')).remove(QLatin1Char('\n'));
            EXPECT_EQ(joined.remove(QLatin1Char(' ')).toStdString(), original.toStdString());
        }
    }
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
