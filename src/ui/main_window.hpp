#pragma once
// The tool's one top-level window: the menu, four stacked screens of which exactly one is
// visible, and the 250 ms timer that drains the device worker's messages into the screens.

#include <functional>
#include <memory>

#include <QMainWindow>
#include <QString>

#include "app_context.hpp"
#include "state.hpp"
#include "ui/ui_context.hpp"

class QAction;
class QFrame;
class QLabel;
class QGridLayout;
class QMenu;
class QShowEvent;
class QCloseEvent;
class QTimer;

namespace nyra_test_gui::ui {

class CommErrorFrame;
class CommErrorScreen;
class Dialogs;
class LoginScreen;
class ProgressScreen;
class WaitingScreen;

inline constexpr int kClientWidth = 650;
inline constexpr int kClientHeight = 550;
inline constexpr int kGridMargin = 5;
inline constexpr int kTickMs = 250;
/// Every 2 s: the outbox changes at most once per report, and counting reads a folder.
inline constexpr int kWaitingReportsTicks = 8;

/// Title and text of the box shown when the worker's message channel closes.
inline constexpr const char* kInterruptedTitle = "Nyra communication interrupted";
inline constexpr const char* kInterruptedText =
    "Oh snap! Looks like we lost the communication with your nyra unit. This might have "
    "happened because:\r\n\r\n  \u2022 The unit was unplugged\r\n  \u2022 The code crashed (a "
    "report should already have been sent)\r\n\r\nDo you wish to restart the application?";

/// Builds the window, runs the UI loop until it ends (Exit, closing the window or a restart)
/// and returns. Creates the application object itself and holds the keep-awake request while
/// the loop runs. Dropping `state` on return closes the worker's command channel.
void run_main_window(AppState state, const AppContext& context);

class MainWindow final : public QMainWindow {
  public:
    /// What "restart the application" does; the default starts a new instance of the
    /// executable and ends the UI loop.
    using RestartAction = std::function<void()>;

    /// Builds every control, hidden, with the timer stopped. The first screen is chosen when
    /// the window is first shown. `context` and `dialogs` must outlive the window.
    MainWindow(AppState state, const AppContext& context, Dialogs& dialogs,
               RestartAction restart_action = {});
    ~MainWindow() override;

    /// Shows the frame that belongs to `state().screen` and hides the others; does nothing
    /// when that frame is already the visible one.
    void show_screen();

    /// One tick of `event_timer`. Skipped as a whole while another handler of this window is
    /// running (a modal box opened by a handler keeps delivering timer events).
    void on_timer_tick();

    /// Runs `handler` as one of the window's handlers: skipped when another handler is
    /// running, panics end the process (exit code 101). Returns whether it ran.
    bool run_handler(const std::function<void()>& handler);
    /// True while a handler runs.
    bool busy() const { return busy_; }

    /// Starts a new instance of the tool and ends this one's loop (or the injected action).
    void restart();

    /// What the window's handlers work on.
    UiContext ui_context() { return {state_, context_, dialogs_, this}; }
    /// Does what a handler asked for: nothing, show the screen and start the timer, or
    /// restart.
    void apply(Outcome outcome);

    AppState& state() { return state_; }
    const AppContext& context() const { return context_; }
    Dialogs& dialogs() { return dialogs_; }
    QTimer& event_timer() { return *event_timer_; }

    QFrame* login_frame() const { return login_frame_; }
    QFrame* waiting_frame() const { return waiting_frame_; }
    QFrame* comm_error_frame() const;
    QFrame* progress_frame() const { return progress_frame_; }
    /// The frame that belongs to a screen number; null for a number without a screen.
    QFrame* frame_for(Screen screen) const;
    QGridLayout* grid() const { return layout_; }

    LoginScreen& login() { return *login_; }
    WaitingScreen& waiting() { return *waiting_; }
    CommErrorScreen& comm_error() { return *comm_error_; }
    ProgressScreen& progress() { return *progress_; }

    QMenu* file_menu() const { return file_menu_; }
    QMenu* debug_menu() const { return debug_menu_; }
    QAction* diagnostics_item() const { return diagnostics_item_; }
    QAction* hard_crash_item() const { return hard_crash_item_; }
    QAction* panic_item() const { return panic_item_; }
    QAction* panic_nyra_item() const { return panic_nyra_item_; }
    QAction* reset_item() const { return reset_item_; }
    QAction* exit_item() const { return exit_item_; }
    /// In the menu bar's right-hand corner: "1 report waiting to be sent" / "N reports waiting
    /// to be sent", hidden while none waits. Brought up to date when the window is first shown
    /// and every kWaitingReportsTicks timer ticks. Always shown whole: the window is never
    /// narrower than the menu bar needs for it beside "File".
    QLabel* waiting_reports_label() const { return waiting_reports_label_; }
    void refresh_waiting_reports();

    /// Delivers the diagnostics thread's notice on the UI thread (safe from any thread).
    void post_report_notice();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void build_menu();
    /// Makes the window at least as wide as the menu bar needs and lays the bar out again.
    void fit_corner_count();
    void initialise();
    void on_report_notice();
    /// The steps of a timer tick after the worker's messages were drained.
    void offer_restart_when_worker_gone();
    void show_loading_while_unit_opens();
    void redraw_test_list();
    void show_run_result_or_progress();

    AppState state_;
    const AppContext& context_;
    Dialogs& dialogs_;
    RestartAction restart_;

    QMenu* file_menu_ = nullptr;
    QAction* diagnostics_item_ = nullptr;
    QMenu* debug_menu_ = nullptr;
    QAction* hard_crash_item_ = nullptr;
    QAction* panic_item_ = nullptr;
    QAction* panic_nyra_item_ = nullptr;
    QAction* reset_item_ = nullptr;
    QAction* exit_item_ = nullptr;
    QLabel* waiting_reports_label_ = nullptr;
    int ticks_ = 0;
    QGridLayout* layout_ = nullptr;
    QTimer* event_timer_ = nullptr;

    QFrame* login_frame_ = nullptr;
    std::unique_ptr<LoginScreen> login_;
    QFrame* waiting_frame_ = nullptr;
    std::unique_ptr<WaitingScreen> waiting_;
    CommErrorFrame* comm_error_frame_ = nullptr;
    std::unique_ptr<CommErrorScreen> comm_error_;
    QFrame* progress_frame_ = nullptr;
    std::unique_ptr<ProgressScreen> progress_;

    bool initialised_ = false;
    bool busy_ = false;
};

}  // namespace nyra_test_gui::ui
