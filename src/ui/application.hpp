#pragma once
// The Qt application object of the tool, the guard that keeps panics out of Qt's frames, and
// the restart of the tool as a new process.

#include <functional>
#include <memory>

#include <QApplication>

namespace nyra_test_gui::ui {

/// Exit code of a process ended by a panic on the UI thread, or by a window toolkit that
/// could not start.
inline constexpr int kPanicExitCode = 101;

/// QApplication whose event delivery ends the process (exit code 101, after flushing the log
/// and standard streams) when a handler lets an orvik_core::Panic escape. Handlers are
/// normally wrapped in run_guarded already; this is the backstop for any that are not.
class NyraApplication final : public QApplication {
  public:
    NyraApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

/// A NyraApplication with a fixed one-element argument list (the tool takes no arguments).
/// At most one may exist at a time.
///
/// When the window toolkit cannot start (no usable display, no platform plugin), that is a
/// panic: "The window toolkit could not be initialised: <the toolkit's reason>" goes to the
/// log (error) and, through the panic hook, to the crash reporter and standard error; then
/// `before_exit` runs (it stops what start-up has started) and the process ends with
/// kPanicExitCode.
std::unique_ptr<NyraApplication> make_application(std::function<void()> before_exit = {});

/// Runs `handler`. A panic it raises has already been reported by the panic hook; the process
/// then ends at once with kPanicExitCode, so the exception never unwinds through Qt.
void run_guarded(const std::function<void()>& handler);

/// Flushes the log and the standard streams and ends the process with kPanicExitCode without
/// running static destructors (other threads may still be running).
[[noreturn]] void end_process_after_panic();

/// Starts the running executable again as a new process (no arguments, same environment and
/// current directory, not waited for) and ends this process's UI loop. Panics with "Failed to
/// get executable path" or "failed to restart process" when it cannot.
void restart_application();

}  // namespace nyra_test_gui::ui
