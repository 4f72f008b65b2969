// On Windows a program is asked to end by a close message to its windows (what "taskkill" sends,
// and what logging off sends): the toolkit turns it into the window's close, which ends the loop
// like "Exit". A console's Ctrl-C, Ctrl-Break or close reaches the tool only when it runs with a
// console; those are caught here and end the message loop the same way.
#include "ui/quit_on_signal.hpp"

#include <windows.h>

#include <atomic>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include "orvik_logger/logger.hpp"
#include "ui/ui_common.hpp"

namespace nyra_test_gui::ui {
namespace {

std::atomic<bool> g_requested{false};
std::atomic<bool> g_caught{false};
// The object whose thread runs the loop; set on the UI thread, read by the console's thread.
std::atomic<QObject*> g_owner{nullptr};

void end_loops() {
    ORVIK_INFO(kWin32Target, "Stop requested from the console; closing the window");
    // exit, not quit: it also ends the nested loop of a message box that is open.
    QCoreApplication::exit(0);
}

// Runs on a thread the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            g_requested = true;
            if (QObject* owner = g_owner.load()) {
                QMetaObject::invokeMethod(owner, &end_loops, Qt::QueuedConnection);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void catch_quit_signals() {
    if (g_caught.exchange(true)) return;
    if (::SetConsoleCtrlHandler(&on_console_event, TRUE) == FALSE) {
        ORVIK_WARN(kWin32Target, "Ctrl-C will end the tool without its shutdown steps");
    }
}

void quit_message_loop_on_signals(QObject* owner) {
    catch_quit_signals();
    g_owner = owner;
    QObject::connect(owner, &QObject::destroyed, [owner] {
        QObject* expected = owner;
        g_owner.compare_exchange_strong(expected, nullptr);
    });
    // A request that came before the loop is acted on once it runs.
    if (g_requested) QMetaObject::invokeMethod(owner, &end_loops, Qt::QueuedConnection);
}

}  // namespace nyra_test_gui::ui
