/*
 * Carries out user commands: resetting saved information, deliberate debug crashes and the
 * diagnostics report. The report takes two steps. request_diagnostics_report() starts a background
 * build and stores its future in AppState; on_report_ready() takes that future out, shows the
 * outcome and opens the archive's folder. The stored future also marks a report as running, so no
 * new one can start until on_report_ready() has emptied it.
 */
#include "ui/commands.hpp"

#include <filesystem>
#include <future>
#include <utility>

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWidget>

#include "app_context.hpp"
#include "diagnostics_archive.hpp"
#include "nyra_manager/nyra_manager.hpp"
#include "orvik_core/executable.hpp"
#include "orvik_core/panic.hpp"
#include "orvik_logger/logger.hpp"
#include "platform_texts.hpp"
#include "salvex_reporter/reporter.hpp"
#include "saved_state.hpp"
#include "state.hpp"
#include "ui/dialogs.hpp"
#include "ui/ui_common.hpp"

namespace nyra_test_gui::ui {

namespace {

constexpr const char* kReportErrorTitle = "Report error";

/// Calls the report thread's notice when the thread ends, also when it ends by a panic.
class NoticeOnExit {
  public:
    explicit NoticeOnExit(std::function<void()> notify) : notify_(std::move(notify)) {}
    // A copy would give the notice a second time.
    NoticeOnExit(const NoticeOnExit&) = delete;
    NoticeOnExit& operator=(const NoticeOnExit&) = delete;
    // Runs as the thread's function returns or unwinds, before std::async has stored the result,
    // so whoever is notified may still wait briefly in get(). `notify_` must not throw: a
    // destructor is noexcept by default, and an exception here would terminate the process.
    ~NoticeOnExit() {
        if (notify_) notify_();
    }

  private:
    std::function<void()> notify_;
};

/// Opens the folder holding the archive in the platform's file manager (xdg-open, explorer),
/// without waiting.
bool open_folder(const AppContext& app, const QString& folder) {
    const std::filesystem::path path(folder.toStdString());
    // A function supplied in the context replaces the real file manager call.
    if (app.open_folder) return app.open_folder(path);
    return salvex_reporter::open_folder(path).has_value();
}

void set_title(const UiContext& ui, const QString& title) {
    // The owner may be any widget inside the window, since window() finds the top-level one; with
    // no owner the title is left alone.
    if (ui.owner != nullptr) ui.owner->window()->setWindowTitle(title);
}

}  // namespace

Outcome reset_user_information(const UiContext& ui) {
    const bool confirmed = ui.dialogs.ask(
        ui.owner, QMessageBox::Warning, QStringLiteral("Reset user information"),
        QStringLiteral("Reseting user information will restart the application. Continue "
                       "anyway?"));
    if (!confirmed) return Outcome::Done;
    saved_state::clear(ui.app.saved_state_file);
    ui.dialogs.inform(ui.owner, QStringLiteral("User information cleared"),
                      QStringLiteral("User information cleared"));
    // Nothing is restarted here: the returned value leaves that to the caller.
    return Outcome::Restart;
}

void debug_command(const UiContext& ui, DebugItem item) {
    switch (item) {
        case DebugItem::HardCrash:
            // Does not return, so control cannot fall through into the next case.
            __builtin_trap();
        case DebugItem::Panic:
            orvik_core::panic("Testing panic crash");
        case DebugItem::PanicNyra:
            // With a live worker but no manager, the command is silently dropped.
            if (!ui.state.worker_alive) {
                ui.dialogs.error(nullptr, QStringLiteral("Debugging"),
                                 QStringLiteral("The nyra thread is not yet running"));
            } else if (ui.state.manager) {
                ui.state.manager->send(nyra_manager::command::PanicTest{});
            }
            return;
    }
}

void request_diagnostics_report(const UiContext& ui, std::function<void()> notify_done) {
    set_title(ui, version_line() + QStringLiteral(" - (Generating report)"));
    // The title has been set again by now, but the `notify_done` of this second request is
    // dropped; only the first request's notice is called.
    if (ui.state.diagnostic_report_result) return;  // one report thread at a time
    std::function<DiagnosticsResult()> build = ui.app.build_diagnostics;
    if (!build) {
        // Captures its own copy of `backends`, so the background thread does not reach into `ui`.
        build = [backends = ui.app.backends] { return build_diagnostics_archive(backends); };
    }
    // The explicit async policy matters: the default one may defer the build until get() is
    // called, and the notice that leads to get() would then never come.
    ui.state.diagnostic_report_result = std::async(
        std::launch::async, [build = std::move(build), notify_done = std::move(notify_done)] {
            NoticeOnExit notice(notify_done);
            return build();
        });
}

void on_report_ready(const UiContext& ui) {
    set_title(ui, version_line());
    AppState& state = ui.state;
    if (!state.diagnostic_report_result) {
        ORVIK_ERROR(kWin32Target,
                    "`on_diagnostic_report_sent` was triggered, but "
                    "`state.diagnostic_report_result` returned None. This means something else "
                    "consumed the report before the GUI");
        return;
    }
    std::future<DiagnosticsResult> report = std::move(*state.diagnostic_report_result);
    // Moving from an optional leaves it engaged, so without this reset the next request would
    // still see a report running. It comes before get() so that the early returns below leave the
    // slot free too.
    state.diagnostic_report_result.reset();

    DiagnosticsResult result;
    try {
        // Waits for the thread if needed and rethrows whatever the build threw.
        result = report.get();
    } catch (...) {
        ORVIK_ERROR(kWin32Target,
                    "Failed to join the diagnostic report handle. This usually means the report "
                    "panicked.");
        return;
    }

    if (!result.archive_path) {
        ui.dialogs.error(ui.owner, QString::fromUtf8(kReportErrorTitle),
                         QStringLiteral("Failed to generate report: ") +
                             QString::fromStdString(result.error_text));
        return;
    }
    const QString archive = QString::fromStdString(*result.archive_path);
    ui.dialogs.inform(ui.owner, QStringLiteral("Report"), QString::fromUtf8(kReportOpensText));
    // The folder is opened, not the archive itself: for "/tmp/out/report.zip" absolutePath() gives
    // "/tmp/out".
    if (!open_folder(ui.app, QFileInfo(archive).absolutePath())) {
        if (!archive.isEmpty()) QGuiApplication::clipboard()->setText(archive);
        ui.dialogs.error(ui.owner, QString::fromUtf8(kReportErrorTitle),
                         QStringLiteral("Failed to open report. The report path was copied to "
                                        "the clipboard"));
    }
}

}  // namespace nyra_test_gui::ui
