#pragma once
// What a handler of the window works on, and what it asks the window to do afterwards.

class QWidget;

namespace nyra_test_gui {
struct AppContext;
struct AppState;
}  // namespace nyra_test_gui

namespace nyra_test_gui::ui {

class Dialogs;

/// The UI thread's state, what start-up handed over, the message boxes and the widget that
/// owns the boxes (the window).
struct UiContext {
    AppState& state;
    const AppContext& app;
    Dialogs& dialogs;
    QWidget* owner;
};

/// What the window does once a handler has returned.
enum class Outcome {
    /// Nothing more.
    Done,
    /// The worker runs now: show the screen in `state.screen` and start the timer.
    WorkerStarted,
    /// Start a new instance of the tool and end this one.
    Restart,
};

}  // namespace nyra_test_gui::ui
