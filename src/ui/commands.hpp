#pragma once
// The menu's commands. Each works on a UiContext and leaves frames, the timer and restarts to
// the window.

#include <functional>

#include "ui/ui_context.hpp"

namespace nyra_test_gui::ui {

enum class DebugItem { HardCrash, Panic, PanicNyra };

/// "Reset user preferences": asks first; on Yes deletes the saved-state file, confirms, and
/// asks for a restart.
Outcome reset_user_information(const UiContext& ui);

/// "Hard crash test" (illegal instruction), "Panic test" (panic on this thread), "Panic nyra
/// test" (the worker's panic command, or the unowned "Debugging" box when no worker runs).
void debug_command(const UiContext& ui, DebugItem item);

/// "Get diagnostics report": marks the owner's title and starts the report thread unless one
/// runs. `notify_done` is called from that thread when it ends, also when it ends by a panic.
void request_diagnostics_report(const UiContext& ui, std::function<void()> notify_done);

/// The report thread's notice (UI thread): restores the title, takes the thread's result and
/// tells the operator the outcome.
void on_report_ready(const UiContext& ui);

}  // namespace nyra_test_gui::ui
