#pragma once
// Ctrl-C (SIGINT) and SIGTERM end the message loop like "Exit", so the usual shutdown runs:
// the worker is told to stop, the keep-awake request is released and the log is closed. A
// message box that is open at the time closes as well.

class QObject;

namespace nyra_test_gui::ui {

/// Catches SIGINT and SIGTERM from now on (call it early in start-up, no Qt needed). A signal
/// that comes before a message loop runs is kept and acted on once one does.
void catch_quit_signals();

/// Ends every running message loop when a caught signal arrives, for the lifetime of `owner`
/// (UI thread, a QCoreApplication exists). Catches the signals first if that was not done.
void quit_message_loop_on_signals(QObject* owner);

}  // namespace nyra_test_gui::ui
