#include "ui/commands.hpp"

#include <filesystem>
#include <future>
#include <system_error>
#include <utility>

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

#include "nyra_manager/nyra_manager.hpp"
#include "orvik_core/executable.hpp"
#include "orvik_core/panic.hpp"
#include "orvik_logger/logger.hpp"
#include "saved_state.hpp"
#include "ui/dialogs.hpp"
#include "ui/main_window.hpp"
#include "ui/ui_common.hpp"

namespace nyra_test_gui::ui {

namespace {

constexpr const char* kReportErrorTitle = "Report error";

/// Builds the diagnostics archive on the report thread.
///
/// The archive builder is not part of this build yet: until it is wired in here, every
/// request ends with this error, which the operator sees in the "Report error" box.
DiagnosticsResult build_diagnostics_archive() {
    return DiagnosticsResult{std::nullopt, "diagnostics archive is not available in this build"};
}

/// Sends the window's report notice when the report thread ends, also when it ends by a panic.
class NoticeOnExit {
  public:
    explicit NoticeOnExit(MainWindow* window) : window_(window) {}
    NoticeOnExit(const NoticeOnExit&) = delete;
    NoticeOnExit& operator=(const NoticeOnExit&) = delete;
    ~NoticeOnExit() { window_->post_report_notice(); }

  private:
    MainWindow* window_;
};

/// Opens the folder holding the archive in the desktop's file manager, without waiting.
bool open_folder(const QString& folder) {
    return QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
}

}  // namespace

void restart_application() {
    QString path = QCoreApplication::applicationFilePath();
    if (path.isEmpty()) {
        const std::filesystem::path self = orvik_core::executable_path();
        if (self.empty()) orvik_core::panic("Failed to get executable path");
        path = QString::fromStdString(self.string());
    }
    // No arguments; the new process inherits the environment (and with it the simulator
    // choice) and the current directory. It is not waited for.
    if (!QProcess::startDetached(path, {}, QDir::currentPath())) {
        orvik_core::panic("failed to restart process");
    }
    QCoreApplication::quit();
}

void reset_user_information(MainWindow& window) {
    const bool confirmed = window.dialogs().ask(
        &window, QMessageBox::Warning, QStringLiteral("Reset user information"),
        QStringLiteral("Reseting user information will restart the application. Continue "
                       "anyway?"));
    if (!confirmed) return;
    saved_state::clear(window.context().saved_state_file);
    window.dialogs().inform(&window, QStringLiteral("User information cleared"),
                            QStringLiteral("User information cleared"));
    window.restart();
}

void debug_command(MainWindow& window, DebugItem item) {
    switch (item) {
        case DebugItem::HardCrash:
            __builtin_trap();
        case DebugItem::Panic:
            orvik_core::panic("Testing panic crash");
        case DebugItem::PanicNyra: {
            AppState& state = window.state();
            if (!state.worker_alive) {
                window.dialogs().error(nullptr, QStringLiteral("Debugging"),
                                       QStringLiteral("The nyra thread is not yet running"));
            } else if (state.manager) {
                state.manager->send(nyra_manager::command::PanicTest{});
            }
            return;
        }
    }
}

void request_diagnostics_report(MainWindow& window) {
    window.setWindowTitle(version_line() + QStringLiteral(" - (Generating report)"));
    AppState& state = window.state();
    if (state.diagnostic_report_result) return;  // one report thread at a time
    MainWindow* target = &window;
    state.diagnostic_report_result = std::async(std::launch::async, [target] {
        NoticeOnExit notice(target);
        return build_diagnostics_archive();
    });
}

void on_report_ready(MainWindow& window) {
    window.setWindowTitle(version_line());
    AppState& state = window.state();
    if (!state.diagnostic_report_result) {
        ORVIK_ERROR(kWin32Target,
                    "`on_diagnostic_report_sent` was triggered, but "
                    "`state.diagnostic_report_result` returned None. This means something else "
                    "consumed the report before the GUI");
        return;
    }
    std::future<DiagnosticsResult> report = std::move(*state.diagnostic_report_result);
    state.diagnostic_report_result.reset();

    DiagnosticsResult result;
    try {
        result = report.get();
    } catch (...) {
        ORVIK_ERROR(kWin32Target,
                    "Failed to join the diagnostic report handle. This usually means the report "
                    "panicked.");
        return;
    }

    Dialogs& dialogs = window.dialogs();
    if (!result.archive_path) {
        dialogs.error(&window, QString::fromUtf8(kReportErrorTitle),
                      QStringLiteral("Failed to generate report: ") +
                          QString::fromStdString(result.error_text));
        return;
    }
    const QString archive = QString::fromStdString(*result.archive_path);
    dialogs.inform(&window, QStringLiteral("Report"),
                   QStringLiteral("Report generated. It will be opened in the Windows file "
                                  "explorer"));
    if (!open_folder(QFileInfo(archive).absolutePath())) {
        if (!archive.isEmpty()) QGuiApplication::clipboard()->setText(archive);
        dialogs.error(&window, QString::fromUtf8(kReportErrorTitle),
                      QStringLiteral("Failed to open report. The report path was copied to the "
                                     "clipboard"));
    }
}

}  // namespace nyra_test_gui::ui
