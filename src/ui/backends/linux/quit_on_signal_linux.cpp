#include "ui/quit_on_signal.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "orvik_logger/logger.hpp"
#include "ui/ui_common.hpp"

namespace nyra_test_gui::ui {
namespace {
// Self-pipe: the handler may only call async-signal-safe functions, so it writes one byte and
// the UI thread does the rest when the notifier fires. A byte written before any notifier
// exists stays in the pipe until one does.
int g_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int) {
    const char byte = 1;
    const ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    (void)ignored;
}
}  // namespace

void catch_quit_signals() {
    if (g_pipe[0] != -1) return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        ORVIK_WARN(kWin32Target, "Ctrl-C will end the tool without its shutdown steps");
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void quit_message_loop_on_signals(QObject* owner) {
    catch_quit_signals();
    if (g_pipe[0] == -1) return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char buffer[16];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        ORVIK_INFO(kWin32Target, "Stop requested by a signal; closing the window");
        // exit, not quit: it also ends the nested loop of a message box that is open.
        QCoreApplication::exit(0);
    });
}

}  // namespace nyra_test_gui::ui
