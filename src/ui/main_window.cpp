#include "ui/main_window.hpp"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>

#include "nyra_manager/nyra_manager.hpp"
#include "orvik_logger/logger.hpp"
#include "resources/nyra_resources.hpp"
#include "ui/application.hpp"
#include "ui/comm_error.hpp"
#include "ui/commands.hpp"
#include "ui/dialogs.hpp"
#include "ui/integrity.hpp"
#include "ui/keep_awake.hpp"
#include "ui/login.hpp"
#include "ui/quit_on_signal.hpp"
#include "ui/ui_common.hpp"
#include "ui/waiting.hpp"

namespace nyra_test_gui::ui {

namespace {

/// Sets a flag for the lifetime of a handler.
class BusyScope {
  public:
    explicit BusyScope(bool& busy) : busy_(busy) { busy_ = true; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    ~BusyScope() { busy_ = false; }

  private:
    bool& busy_;
};

QFrame* make_screen_frame(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::NoFrame);
    frame->hide();
    return frame;
}

}  // namespace

MainWindow::MainWindow(AppState state, const AppContext& context, Dialogs& dialogs,
                       RestartAction restart_action)
    : state_(std::move(state)),
      context_(context),
      dialogs_(dialogs),
      restart_(restart_action ? std::move(restart_action) : RestartAction(&restart_application)) {
    setWindowTitle(version_line());
    setWindowIcon(nyra_window_icon());

    build_menu();

    event_timer_ = new QTimer(this);
    event_timer_->setInterval(kTickMs);
    connect(event_timer_, &QTimer::timeout, this, [this] { on_timer_tick(); });

    auto* central = new QWidget(this);
    setCentralWidget(central);
    login_frame_ = make_screen_frame(central);
    waiting_frame_ = make_screen_frame(central);
    comm_error_frame_ = new CommErrorFrame(central);
    comm_error_frame_->hide();
    progress_frame_ = make_screen_frame(central);

    login_ = std::make_unique<LoginScreen>(login_frame_);
    waiting_ = std::make_unique<WaitingScreen>(waiting_frame_);
    comm_error_ = std::make_unique<CommErrorScreen>(comm_error_frame_);
    progress_ = std::make_unique<ProgressScreen>(progress_frame_);

    connect(login_->ok_button(), &QPushButton::clicked, this,
            [this] { run_handler([this] { apply(submit_login(ui_context(), *login_)); }); });
    connect(progress_->again_button(), &QPushButton::clicked, this,
            [this] { run_handler([this] { restart(); }); });

    // All four frames share one cell, so each covers the client area less the margin.
    layout_ = new QGridLayout(central);
    layout_->setContentsMargins(kGridMargin, kGridMargin, kGridMargin, kGridMargin);
    layout_->setSpacing(kGridMargin);
    for (QFrame* frame :
         {login_frame_, waiting_frame_, static_cast<QFrame*>(comm_error_frame_), progress_frame_}) {
        layout_->addWidget(frame, 0, 0, 1, 1);
    }

    // Client area 650 x 550 below the menu bar, centred on the screen.
    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    if (const QScreen* screen = this->screen(); screen != nullptr) {
        setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->geometry()));
    }
}

MainWindow::~MainWindow() {
    event_timer_->stop();
}

void MainWindow::build_menu() {
    file_menu_ = menuBar()->addMenu(QStringLiteral("File"));
    diagnostics_item_ = file_menu_->addAction(QStringLiteral("Get diagnostics report"));
    debug_menu_ = file_menu_->addMenu(QStringLiteral("Debug"));
    hard_crash_item_ = debug_menu_->addAction(QStringLiteral("Hard crash test"));
    panic_item_ = debug_menu_->addAction(QStringLiteral("Panic test"));
    panic_nyra_item_ = debug_menu_->addAction(QStringLiteral("Panic nyra test"));
    reset_item_ = debug_menu_->addAction(QStringLiteral("Reset user preferences"));
    file_menu_->addSeparator();
    exit_item_ = file_menu_->addAction(QStringLiteral("Exit"));

    // A quiet corner: the operator sees that reports wait without being interrupted by it.
    waiting_reports_label_ = new QLabel(menuBar());
    waiting_reports_label_->setContentsMargins(0, 0, 8, 0);
    waiting_reports_label_->setStyleSheet(QStringLiteral("color: #6d6d6d;"));
    waiting_reports_label_->setTextFormat(Qt::RichText);
    waiting_reports_label_->setToolTip(QStringLiteral(
        "Reports the report service has not received yet. They are sent again at the next "
        "start, or with \"nyra-tool outbox send\". In red: reports that were lost (neither "
        "delivered nor kept) or dropped because the outbox was full; \"nyra-tool outbox "
        "list\" says more."));
    waiting_reports_label_->hide();
    menuBar()->setCornerWidget(waiting_reports_label_, Qt::TopRightCorner);

    const auto bind = [this](QAction* item, std::function<void()> command) {
        connect(item, &QAction::triggered, this,
                [this, command = std::move(command)] { run_handler(command); });
    };
    bind(diagnostics_item_,
         [this] { request_diagnostics_report(ui_context(), [this] { post_report_notice(); }); });
    bind(hard_crash_item_, [this] { debug_command(ui_context(), DebugItem::HardCrash); });
    bind(panic_item_, [this] { debug_command(ui_context(), DebugItem::Panic); });
    bind(panic_nyra_item_, [this] { debug_command(ui_context(), DebugItem::PanicNyra); });
    bind(reset_item_, [this] { apply(reset_user_information(ui_context())); });
    bind(exit_item_, [] { QCoreApplication::quit(); });
}

QFrame* MainWindow::comm_error_frame() const {
    return comm_error_frame_;
}

QFrame* MainWindow::frame_for(Screen screen) const {
    switch (screen) {
        case Screen::Login:
            return login_frame_;
        case Screen::Waiting:
            return waiting_frame_;
        case Screen::CommError:
            return comm_error_frame_;
        case Screen::Progress:
            return progress_frame_;
    }
    return nullptr;
}

void MainWindow::show_screen() {
    QFrame* wanted = frame_for(state_.screen);
    if (wanted != nullptr && !wanted->isHidden()) return;
    login_frame_->hide();
    waiting_frame_->hide();
    progress_frame_->hide();
    comm_error_frame_->hide();
    if (wanted != nullptr) wanted->show();
}

void MainWindow::restart() {
    restart_();
}

void MainWindow::apply(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done:
            return;
        case Outcome::WorkerStarted:
            show_screen();
            event_timer_->start();
            return;
        case Outcome::Restart:
            restart();
            return;
    }
}

bool MainWindow::run_handler(const std::function<void()>& handler) {
    if (busy_) return false;
    BusyScope scope(busy_);
    run_guarded(handler);
    return true;
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!initialised_) {
        initialised_ = true;
        run_handler([this] { initialise(); });
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    QCoreApplication::quit();
}

void MainWindow::initialise() {
    login_->fill_in(state_.name, state_.email);
    waiting_->set_up_picture(state_.nyra_type);
    comm_error_->set_picture();
    progress_->set_up_list();
    refresh_waiting_reports();
    show_screen();
    if (state_.screen != Screen::Login) event_timer_->start();
    ORVIK_DEBUG("nyra_test_gui::win32", "Main window shown (screen {})",
                static_cast<int>(state_.screen));
}

void MainWindow::refresh_waiting_reports() {
    const std::size_t waiting = context_.waiting_reports ? context_.waiting_reports() : 0;
    const auto dropped = context_.dropped_reports ? context_.dropped_reports() : 0;
    const auto lost = state_.lost_reports;
    QStringList parts;
    if (waiting > 0)
        parts << (waiting == 1 ? QStringLiteral("1 report waiting to be sent")
                               : QStringLiteral("%1 reports waiting to be sent").arg(waiting));
    // What is gone is said in red: the record of those runs is missing.
    const auto alarm = [](const QString& text) {
        return QStringLiteral("<span style=\"color:#b00020; font-weight:bold;\">%1</span>")
            .arg(text.toHtmlEscaped());
    };
    if (lost > 0)
        parts << alarm(lost == 1 ? QStringLiteral("1 report lost")
                                 : QStringLiteral("%1 reports lost").arg(lost));
    if (dropped > 0)
        parts << alarm(dropped == 1
                           ? QStringLiteral("1 report dropped (outbox full)")
                           : QStringLiteral("%1 reports dropped (outbox full)").arg(dropped));
    const QString text = parts.join(QStringLiteral(" · "));
    const bool changed = text != waiting_reports_label_->text();
    waiting_reports_label_->setText(text);
    waiting_reports_label_->setVisible(!parts.isEmpty());
    if (changed) fit_corner_count();
}

void MainWindow::fit_corner_count() {
    // The window is never narrower than the menu bar needs for "File" and the whole count beside
    // it (the main window's layout counts only the menu bar's height): a floor under the width
    // of the screens' grid, which keeps whatever else the screens need.
    int menu_bar = 0;
    if (!waiting_reports_label_->isHidden()) {
        const QStyle* style = menuBar()->style();
        const int margin = style->pixelMetric(QStyle::PM_MenuBarHMargin, nullptr, menuBar()) +
                           style->pixelMetric(QStyle::PM_MenuBarPanelWidth, nullptr, menuBar());
        const int spacing = style->pixelMetric(QStyle::PM_MenuBarItemSpacing, nullptr, menuBar());
        int items = 0;
        for (QAction* item : menuBar()->actions()) {
            items += menuBar()->actionGeometry(item).width() + spacing;
        }
        menu_bar = 2 * margin + items + waiting_reports_label_->sizeHint().width();
    }
    layout_->setColumnMinimumWidth(0, std::max(0, menu_bar - 2 * kGridMargin));
    // At once: a window too narrow for a longer count grows before it is painted.
    layout()->invalidate();
    layout()->activate();
    // The menu bar places its corner widget at the size the widget wanted when the bar was last
    // laid out (on a resize), and a new text alone does not lay it out again.
    QResizeEvent resized(menuBar()->size(), menuBar()->size());
    QCoreApplication::sendEvent(menuBar(), &resized);
}

void MainWindow::on_timer_tick() {
    if (++ticks_ % kWaitingReportsTicks == 0) refresh_waiting_reports();
    run_handler([this] {
        // The footer's elapsed time moves on every tick.
        progress_->set_phase_text(state_, context_.clock->now());
        // Nothing new from the worker: nothing to redraw.
        if (!state_.events) return;
        if (!nyra_manager::on_nyra(state_, context_)) return;
        show_screen();
        offer_restart_when_worker_gone();
        show_loading_while_unit_opens();
        redraw_test_list();
        show_run_result_or_progress();
    });
}

void MainWindow::offer_restart_when_worker_gone() {
    // A closed channel means the worker is gone.
    if (state_.worker_alive) return;
    const bool restart_now =
        dialogs_.ask(this, QMessageBox::Critical, QString::fromUtf8(kInterruptedTitle),
                     QString::fromUtf8(kInterruptedText));
    if (restart_now) restart();
    event_timer_->stop();
}

void MainWindow::show_loading_while_unit_opens() {
    if (!waiting_frame_->isHidden() && state_.plugged_in && !state_.ready) {
        waiting_->show_loading();
    }
}

void MainWindow::redraw_test_list() {
    if (state_.tests_changed) {
        progress_->rebuild_list(state_);
        state_.tests_changed = false;
    }
    if (!state_.changed_rows.empty()) {
        progress_->refresh_rows(state_);
        state_.changed_rows.clear();
    }
}

void MainWindow::show_run_result_or_progress() {
    // The result once the run has finished; the in-progress pictures once per run.
    if (std::holds_alternative<phase::Finished>(state_.run_phase)) {
        progress_->present_result(state_);
    } else if (std::holds_alternative<phase::Running>(state_.run_phase) &&
               !progress_->pictures_shown()) {
        progress_->show_in_progress();
    }
}

void MainWindow::post_report_notice() {
    QMetaObject::invokeMethod(
        this, [this] { on_report_notice(); }, Qt::QueuedConnection);
}

void MainWindow::on_report_notice() {
    // A notice that arrives while a modal box of another handler is open is delivered again
    // on the next tick rather than dropped: the report's result waits for it.
    if (!run_handler([this] { on_report_ready(ui_context()); })) {
        QTimer::singleShot(kTickMs, this, [this] { on_report_notice(); });
    }
}

void run_main_window(AppState state, const AppContext& context) {
    std::unique_ptr<NyraApplication> app;
    if (QCoreApplication::instance() == nullptr) {
        // A toolkit that cannot start ends the process; the worker is stopped first.
        app = make_application([&state] {
            state.events.reset();
            state.manager.reset();
        });
    }
    nyra_init_resources();

    QtDialogs dialogs;
    MainWindow window(std::move(state), context, dialogs);
    KeepAwake keep_awake;
    keep_awake.take();
    quit_message_loop_on_signals(&window);
    window.show();  // the first show chooses the first screen
    QApplication::exec();
    keep_awake.release();
}

}  // namespace nyra_test_gui::ui
