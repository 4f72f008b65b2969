// nyra-screenshots OUTDIR
//
// Renders every screen of the real main window offscreen, filled with made-up run data, into
// PNG files in OUTDIR: login.png, login_rejected.png, waiting_usbc.png, waiting_hdmi.png,
// loading.png, comm_error.png, progress_idle.png, progress_running.png, progress_passed.png,
// progress_failed.png, progress_failed_wide.png (the same at 1000 px wide),
// progress_failed_report_lost.png and progress_report_lost.png. No device worker is started.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "orvik_core/clock.hpp"
#include "resources/nyra_resources.hpp"
#include "state.hpp"
#include "test_list.hpp"
#include "ui/application.hpp"
#include "ui/dialogs.hpp"
#include "ui/integrity.hpp"
#include "ui/login.hpp"
#include "ui/main_window.hpp"
#include "ui/waiting.hpp"

namespace {

using namespace std::chrono_literals;
using nyra_test_gui::AppContext;
using nyra_test_gui::AppState;
using nyra_test_gui::Screen;
using nyra_test_gui::test_list::Duration;
using nyra_test_gui::test_list::RowStatus;
using nyra_test_gui::test_list::TestInfo;
namespace status = nyra_test_gui::test_list::status;
namespace phase = nyra_test_gui::phase;
namespace ui = nyra_test_gui::ui;

/// Shows every box without a nested loop and keeps a picture of the window with the box on it.
class CapturingDialogs final : public ui::Dialogs {
  public:
    bool ask(QWidget* owner, QMessageBox::Icon icon, const QString& title,
             const QString& text) override {
        capture(owner, icon, title, text, QMessageBox::Yes | QMessageBox::No);
        // Nobody clicks the box, so the asker carries on as if No had been chosen.
        return false;
    }
    void inform(QWidget* owner, const QString& title, const QString& text) override {
        capture(owner, QMessageBox::Information, title, text, QMessageBox::Ok);
    }
    void error(QWidget* owner, const QString& title, const QString& text) override {
        capture(owner, QMessageBox::Critical, title, text, QMessageBox::Ok);
    }

    // Null until the first box has been shown, then kept from one shot to the next. save() refuses
    // a null picture, so asking for a box before one has appeared counts as a failed shot.
    const QPixmap& last() const { return last_; }

  private:
    void capture(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text,
                 QMessageBox::StandardButtons buttons) {
        auto box = ui::build_message_box(owner, icon, title, text, buttons);
        // show() returns at once in either case; being non-modal also keeps the box from blocking
        // input to the other windows.
        box->setWindowModality(Qt::NonModal);
        box->show();
        // Gives the box a chance to handle its pending show and layout events before it is
        // grabbed.
        QApplication::processEvents();
        const QPixmap box_picture = box->grab();
        if (owner == nullptr) {
            last_ = box_picture;
            return;
        }
        // The box over the middle of its owner, with a thin border as a window frame would have.
        last_ = owner->window()->grab();
        // Paints straight into `last_` and ends with this scope, before a caller can read the
        // picture through last().
        QPainter painter(&last_);
        // Centres the box: a 300 by 120 box on a 600 by 400 window lands at (150, 140). A box
        // larger than the window gets a negative offset and loses its edges.
        const QPoint at((last_.width() - box_picture.width()) / 2,
                        (last_.height() - box_picture.height()) / 2);
        painter.drawPixmap(at, box_picture);
        painter.setPen(QColor(90, 90, 90));
        // drawRect() with a one-pixel pen draws its right and bottom lines one pixel beyond the
        // rectangle's size. For a box 300 wide at x 150, which covers 150 to 449, the lines fall
        // on 149 and 450, so the border surrounds the box without covering it.
        painter.drawRect(QRect(at, box_picture.size()).adjusted(-1, -1, 0, 0));
    }

    QPixmap last_;
};

// One line of the made-up test list, before rows() gives it a number. The text pointers own
// nothing; here they point to string literals, which live as long as the program.
struct Row {
    const char* name;
    RowStatus status;
    const char* details;
    std::optional<Duration> duration;
};

std::vector<TestInfo> rows(const std::vector<Row>& list) {
    std::vector<TestInfo> tests;
    // A test's number is its position in the list, from 0. show_run() puts these numbers into
    // `changed_rows`, so they have to stay in step with the order of the rows. One byte is ample
    // for the 12 rows used here.
    std::uint8_t number = 0;
    for (const Row& row : list) {
        tests.push_back(TestInfo{row.name, row.details, row.duration, row.status, number++});
    }
    return tests;
}

// Index i means the same test here, in `kPassedDetails` and in `kDurations`. The row builders loop
// to a literal 12, so adding a test means extending the three tables and those loops together.
const char* const kNames[] = {"Identity (Any)",
                              "Birth Certificate",
                              "Factory Data",
                              "Genuine",
                              "Firmware Update (Best)",
                              "No Display",
                              "Reset",
                              "Set LED Mode (Mode: Flash)",
                              "Write EDID (Screen A)",
                              "Set Display (Reattach)",
                              "Verify Screen (10000)",
                              "Write EDID (Screen B)"};

const char* const kPassedDetails[] = {"USB-C, Image 1, 1.4.2 (187) 1a2b",
                                      "Made 2024-03-14, line 2",
                                      "4 slots valid",
                                      "Genuine unit",
                                      "Updated to 1.4.3 (190) 7c0e",
                                      "No display attached",
                                      "Unit came back after 2.1 s",
                                      "LED flashing",
                                      "EDID written (256 bytes)",
                                      "Display reattached",
                                      "Screen seen by the host",
                                      "EDID written (256 bytes)"};

// Mixed units are converted to the common Duration type, so 1534ms and 71s can stand side by side.
// The first six add up to 75.904 s, which matters for the elapsed time of the running picture.
const Duration kDurations[] = {12ms,   48ms, 310ms, 1534ms, 71s, 3s,
                               4200ms, 22ms, 870ms, 5100ms, 10s, 790ms};

// A run stopped in the middle: rows 0 to 5 have passed, row 6 is running and rows 7 to 11 wait.
// Rows without a result carry no duration at all, which differs from a duration of zero. The idle
// picture starts from this list too.
std::vector<Row> running_rows() {
    std::vector<Row> list;
    for (std::size_t i = 0; i < 12; ++i) {
        if (i < 6) {
            list.push_back({kNames[i], status::Success{}, kPassedDetails[i], kDurations[i]});
        } else if (i == 6) {
            list.push_back({kNames[i], status::Running{}, "", std::nullopt});
        } else {
            list.push_back({kNames[i], status::Pending{}, "", std::nullopt});
        }
    }
    return list;
}

std::vector<Row> passed_rows() {
    std::vector<Row> list;
    for (std::size_t i = 0; i < 12; ++i) {
        list.push_back({kNames[i], status::Success{}, kPassedDetails[i], kDurations[i]});
    }
    // Replaces the 1534 ms taken from the table in this copy only; the running picture still shows
    // the table's value.
    list[3].duration = 400us;  // shows "< 1 ms"
    return list;
}

// Rows 0 to 2 pass, rows 3 and 4 fail in different ways, and the other seven are skipped. Two
// failures in one run let the picture show how the window deals with more than one.
std::vector<Row> failed_rows() {
    std::vector<Row> list;
    for (std::size_t i = 0; i < 12; ++i) {
        if (i < 3) {
            list.push_back({kNames[i], status::Success{}, kPassedDetails[i], kDurations[i]});
        } else if (i == 3) {
            // A failure has two texts: the raw error inside the status and the readable sentence
            // in the details.
            list.push_back({kNames[i], status::Failure{"TestError { kind: InvalidTestResult }"},
                            "Failed to verify Nyra: the device validation service is not available",
                            59us});
        } else if (i == 4) {
            list.push_back({kNames[i],
                            status::Failure{"TestError { kind: Timeout, details: \"unit did not "
                                            "come back after the update\", duration: 60s }"},
                            "Unit did not come back after the update", 61999ms});
        } else {
            // Skipped rows have a duration of zero, unlike pending rows, which have none.
            list.push_back({kNames[i], status::Skipped{}, "Skipped due to previous failure", 0ns});
        }
    }
    return list;
}

// Takes the pictures one after another. Each shot gets its own window, while the context, the
// dialogs and the clock are shared, so whatever a shot leaves in them is still there for the next.
// The saved-state file lies in a temporary folder, which keeps the tool away from a real one.
class Shooter {
  public:
    explicit Shooter(QDir out) : out_(std::move(out)) {
        // The context points at a member of this object, so the two have to live and stay
        // together.
        context_.clock = &clock_;
        context_.saved_state_file =
            scratch_.filePath(QStringLiteral("integrity.json")).toStdString();
    }

    /// A fresh window for `state`, shown; `prepare` runs after the first show.
    /// With `with_box`, the picture is the last message box over the window instead.
    bool shoot(const QString& file, AppState state,
               const std::function<void(ui::MainWindow&)>& prepare = {}, bool with_box = false) {
        ui::MainWindow window(std::move(state), context_, dialogs_, [] {});
        window.show();
        QApplication::processEvents();
        window.event_timer().stop();  // no ticks: the pictures show the state set up here
        if (prepare) prepare(window);
        // Lets the window lay out and repaint what `prepare` changed. `prepare` also has to come
        // before the picture is chosen, because it is what raises the box that last() returns.
        QApplication::processEvents();
        return save(file, with_box ? dialogs_.last() : window.grab());
    }

    // Writes PNG whatever the file's suffix. Written paths go to standard output and failures to
    // standard error, so the output can be used as a list of the finished files.
    bool save(const QString& file, const QPixmap& picture) {
        const QString path = out_.filePath(file);
        if (picture.isNull() || !picture.save(path, "PNG")) {
            std::fprintf(stderr, "could not write %s\n", path.toLocal8Bit().constData());
            return false;
        }
        std::printf("%s\n", path.toLocal8Bit().constData());
        return true;
    }

    orvik_core::VirtualClock& clock() { return clock_; }

  private:
    QDir out_;
    QTemporaryDir scratch_;
    orvik_core::VirtualClock clock_;
    AppContext context_;
    CapturingDialogs dialogs_;
};

// A state as it would be on reaching `screen`: past the login an operator is known, while the
// login screen itself starts without one.
AppState state_for(Screen screen, const char* nyra_type = nyra_test_gui::kNyraUsbc) {
    AppState state;
    state.screen = screen;
    state.nyra_type = nyra_type;
    if (screen != Screen::Login) {
        state.name = "Bench Operator";
        state.email = "operator@example.com";
    }
    return state;
}

// Brings a Progress window to the given point of a run without a worker. The order matters: the
// list is built from the tests before its rows are refreshed, and the phase is stored before the
// text and the result are drawn from the state.
void show_run(ui::MainWindow& window, const std::vector<Row>& list, nyra_test_gui::RunPhase run,
              orvik_core::Instant now) {
    AppState& state = window.state();
    state.tests = rows(list);
    window.progress().rebuild_list(state);
    for (const TestInfo& test : state.tests) {
        // Marks the rows a run would have touched. For the running list these are numbers 0 to 6,
        // and 7 to 11 stay as rebuild_list() made them.
        if (!std::holds_alternative<status::Pending>(test.status)) {
            state.changed_rows.insert(test.number);
        }
    }
    window.progress().refresh_rows(state);
    // The marks have been dealt with; left in place, they would look like changes still to be
    // drawn.
    state.changed_rows.clear();
    state.run_phase = std::move(run);
    window.progress().set_phase_text(state, now);
    // Asks the state and not `run`, which was moved from above.
    if (std::holds_alternative<phase::Finished>(state.run_phase)) {
        window.progress().present_result(state);
    } else {
        window.progress().show_in_progress();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means wrong usage and 1 a folder or picture that could not be written. `argc`
    // may be 0, in which case `argv[0]` is null and must not be printed.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argc > 0 ? argv[0] : "nyra-screenshots");
        return 2;
    }
    // Has to come before make_application(), since Qt reads the variable while the application is
    // constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const auto app = ui::make_application();
    nyra_init_resources();

    QDir out(QString::fromLocal8Bit(argv[1]));
    // The path "." stands for the folder itself: it is created along with missing parents, and one
    // that already exists is fine.
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    // Holds a QPixmap, which needs a living application, so it is created after `app` and
    // therefore destroyed before it.
    Shooter shooter(out);
    // One reading serves all the shots: nothing here advances the virtual clock, so elapsed times
    // come out the same on each run of the tool.
    const orvik_core::Instant now = shooter.clock().now();
    bool ok = true;

    // `&=` evaluates its right side even when `ok` is already false, so one failed picture does
    // not stop the later ones.
    ok &= shooter.shoot(QStringLiteral("login.png"), state_for(Screen::Login));
    ok &= shooter.shoot(
        QStringLiteral("login_rejected.png"), state_for(Screen::Login),
        [](ui::MainWindow& window) {
            window.login().name_input()->setText(QStringLiteral("Al"));
            window.login().email_input()->setText(QStringLiteral("al@example.com"));
            // click() runs the connected handlers before it returns, so a box they raise has been
            // captured by the time shoot() asks for it. The `true` below selects that picture in
            // place of the plain window.
            window.login().ok_button()->click();
        },
        true);
    ok &= shooter.shoot(QStringLiteral("waiting_usbc.png"), state_for(Screen::Waiting));
    ok &= shooter.shoot(QStringLiteral("waiting_hdmi.png"),
                        state_for(Screen::Waiting, nyra_test_gui::kNyraHdmi));
    ok &= shooter.shoot(QStringLiteral("loading.png"), state_for(Screen::Waiting),
                        [](ui::MainWindow& window) { window.waiting().show_loading(); });
    ok &= shooter.shoot(QStringLiteral("comm_error.png"), state_for(Screen::CommError));
    ok &= shooter.shoot(QStringLiteral("progress_idle.png"), state_for(Screen::Progress),
                        [](ui::MainWindow& window) {
                            AppState& state = window.state();
                            state.tests = rows(running_rows());
                            // Only the status is reset; the details and durations of the first six
                            // rows stay in the tests. The run phase is left as a new state has it,
                            // which is why show_run() is not used here.
                            for (TestInfo& test : state.tests) test.status = status::Pending{};
                            window.progress().rebuild_list(state);
                        });
    ok &= shooter.shoot(QStringLiteral("progress_running.png"), state_for(Screen::Progress),
                        [now](ui::MainWindow& window) {
                            // Started 83.47 s before `now`, and the same `now` is used for the
                            // text. The six finished rows account for 75.904 s of it, which leaves
                            // a believable 7.566 s for the row still running.
                            show_run(window, running_rows(), phase::Running{now - 83470ms}, now);
                        });
    ok &= shooter.shoot(QStringLiteral("progress_passed.png"), state_for(Screen::Progress),
                        [now](ui::MainWindow& window) {
                            // The total is written by hand and not added up from the rows, so
                            // changing a row's duration does not change it.
                            show_run(window, passed_rows(), phase::Finished{187250ms}, now);
                        });
    ok &= shooter.shoot(QStringLiteral("progress_failed.png"), state_for(Screen::Progress),
                        [now](ui::MainWindow& window) {
                            show_run(window, failed_rows(), phase::Finished{94310ms}, now);
                        });
    // Widened: Details takes the extra width, the other columns keep theirs.
    ok &= shooter.shoot(QStringLiteral("progress_failed_wide.png"), state_for(Screen::Progress),
                        [now](ui::MainWindow& window) {
                            // Resized and settled before the run is filled in, so the rows are
                            // laid out at the final width. The height stays as it was.
                            window.resize(1000, window.height());
                            QApplication::processEvents();
                            show_run(window, failed_rows(), phase::Finished{94310ms}, now);
                        });
    // A failed run whose report was lost: the failure's text under the list, the lost report
    // in red under the footer.
    ok &= shooter.shoot(QStringLiteral("progress_failed_report_lost.png"),
                        state_for(Screen::Progress), [now](ui::MainWindow& window) {
                            AppState& state = window.state();
                            // Set before show_run(), because present_result() is handed the state
                            // in there and a report added later would come too late for it.
                            state.report = nyra_test_gui::nyra_manager::ReportOutcome{
                                nyra_test_gui::nyra_manager::ReportFate::Lost,
                                "not delivered and not kept"};
                            state.lost_reports = 1;
                            show_run(window, failed_rows(), phase::Finished{94310ms}, now);
                            window.refresh_waiting_reports();
                        });
    // A passed run whose report was neither delivered nor kept: said under the list and, with
    // the reports that wait, in the menu bar's corner.
    ok &= shooter.shoot(
        QStringLiteral("progress_report_lost.png"), state_for(Screen::Progress),
        [now](ui::MainWindow& window) {
            AppState& state = window.state();
            state.report = nyra_test_gui::nyra_manager::ReportOutcome{
                nyra_test_gui::nyra_manager::ReportFate::Lost,
                "not delivered (ServerError(\"Invalid Response: Couldn't connect to server\")) "
                "and not kept in the outbox /home/op/.local/share/Marovane/outbox (cannot "
                "create the outbox folder: No space left on device (os error 28))"};
            // The count is kept apart from the report's outcome, so both are set by hand. The
            // refresh below comes after them, since it works from what the window already holds.
            state.lost_reports = 1;
            show_run(window, passed_rows(), phase::Finished{187250ms}, now);
            window.refresh_waiting_reports();
        });
    return ok ? 0 : 1;
}
