#include "ui/application.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QProcess>

#include "orvik_core/executable.hpp"
#include "orvik_core/panic.hpp"
#include "orvik_logger/logger.hpp"
#include "process_end.hpp"
#include "ui/platform_texts.hpp"
#include "ui/ui_common.hpp"

namespace nyra_test_gui::ui {

namespace {
int g_argc = 1;
char g_program_name[] = "nyra-integrity";
char* g_argv[] = {g_program_name, nullptr};

// Set while the application object is being built: what runs before a failed toolkit ends the
// process, and the message handler that was installed before ours.
std::function<void()> g_before_toolkit_exit;
QtMessageHandler g_previous_handler = nullptr;

[[noreturn]] void toolkit_failed(const QString& reason) {
    const std::string message =
        "The window toolkit could not be initialised: " + reason.simplified().toStdString();
    ORVIK_ERROR(kWin32Target, "{}", message);
    try {
        orvik_core::panic(message);  // reported through the hook and written to stderr
    } catch (const orvik_core::Panic&) {
        // Qt's fatal path cannot unwind; the process ends below instead.
    }
    if (g_before_toolkit_exit) g_before_toolkit_exit();
    end_process_now(kPanicExitCode);
}

// The toolkit reports a platform it cannot start as a fatal message and would abort right
// after this handler returns; ours never returns for one.
void on_toolkit_message(QtMsgType type, const QMessageLogContext& where, const QString& text) {
    if (type == QtFatalMsg) toolkit_failed(text);
    if (g_previous_handler != nullptr) g_previous_handler(type, where, text);
}
}  // namespace

NyraApplication::NyraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool NyraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const orvik_core::Panic&) {
        end_process_after_panic();
    }
}

std::unique_ptr<NyraApplication> make_application(std::function<void()> before_exit) {
    g_before_toolkit_exit = std::move(before_exit);
    g_previous_handler = qInstallMessageHandler(on_toolkit_message);
    auto app = std::make_unique<NyraApplication>(g_argc, g_argv);
    // Where the platform names fallbacks for a missing "Segoe UI" (under Wine), the texts that
    // keep the toolkit's default font (the list's cells, the menus) use them too.
    if (kFallbackFontFamilies[0] != nullptr) {
        QFont font = QApplication::font();
        font.setFamilies(ui_font_families());
        QApplication::setFont(font);
    }
    qInstallMessageHandler(g_previous_handler);
    g_previous_handler = nullptr;
    g_before_toolkit_exit = nullptr;
    return app;
}

void run_guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const orvik_core::Panic&) {
        end_process_after_panic();
    }
}

void end_process_after_panic() {
    end_process_now(kPanicExitCode);
}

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

}  // namespace nyra_test_gui::ui
