#pragma once
// Ctrl-C (SIGINT) and SIGTERM end the message loop like "Exit", so the usual shutdown runs:
// the worker is told to stop, the keep-awake request is released and the log is closed.

class QObject;

namespace nyra_test_gui::ui {

/// Installs the handlers for the lifetime of `owner` (UI thread, a QCoreApplication exists).
void quit_message_loop_on_signals(QObject* owner);

}  // namespace nyra_test_gui::ui
