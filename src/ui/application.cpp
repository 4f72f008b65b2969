#include "ui/application.hpp"

#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "orvik_core/panic.hpp"

namespace nyra_test_gui::ui {

namespace {
int g_argc = 1;
char g_program_name[] = "nyra-integrity";
char* g_argv[] = {g_program_name, nullptr};
}  // namespace

NyraApplication::NyraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool NyraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const orvik_core::Panic&) {
        end_process_after_panic();
    }
}

std::unique_ptr<NyraApplication> make_application() {
    return std::make_unique<NyraApplication>(g_argc, g_argv);
}

void run_guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const orvik_core::Panic&) {
        end_process_after_panic();
    }
}

void end_process_after_panic() {
    // The process logger sits in spdlog's registry; flushing every registered logger writes
    // its buffered lines before the process goes.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(nullptr);
    std::_Exit(kPanicExitCode);
}

}  // namespace nyra_test_gui::ui
