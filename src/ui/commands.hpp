#pragma once
// The menu's commands and the restart of the application they share with "Test again.".

namespace nyra_test_gui::ui {

class MainWindow;

enum class DebugItem { HardCrash, Panic, PanicNyra };

/// Starts the running executable again as a new process (no arguments, same environment and
/// current directory, not waited for) and ends this process's UI loop. Panics with "Failed to
/// get executable path" or "failed to restart process" when it cannot.
void restart_application();

/// "Reset user preferences": asks first; on Yes deletes the saved-state file, confirms, and
/// restarts through the window.
void reset_user_information(MainWindow& window);

/// "Hard crash test" (illegal instruction), "Panic test" (panic on this thread), "Panic nyra
/// test" (the worker's panic command, or the unowned "Debugging" box when no worker runs).
void debug_command(MainWindow& window, DebugItem item);

/// "Get diagnostics report": marks the title and starts the report thread unless one runs.
void request_diagnostics_report(MainWindow& window);

/// The report thread's notice: restores the title, takes the thread's result and tells the
/// operator the outcome.
void on_report_ready(MainWindow& window);

}  // namespace nyra_test_gui::ui
