#include "ui/quit_on_signal.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "orvik_logger/logger.hpp"

namespace nyra_test_gui::ui {
namespace {
// Self-pipe: the handler may only call async-signal-safe functions, so it writes one byte and
// the UI thread does the rest when the notifier fires.
int g_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int) {
    const char byte = 1;
    const ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    (void)ignored;
}
}  // namespace

void quit_message_loop_on_signals(QObject* owner) {
    if (g_pipe[0] == -1 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ORVIK_WARN("nyra_test_gui::win32", "Ctrl-C will end the tool without its shutdown steps");
        return;
    }
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char buffer[16];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        ORVIK_INFO("nyra_test_gui::win32", "Stop requested by a signal; closing the window");
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace nyra_test_gui::ui
