#pragma once
// The Qt application object of the tool and the guard that keeps panics out of Qt's frames.

#include <functional>
#include <memory>

#include <QApplication>

namespace nyra_test_gui::ui {

/// Exit code of a process ended by a panic on the UI thread.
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
std::unique_ptr<NyraApplication> make_application();

/// Runs `handler`. A panic it raises has already been reported by the panic hook; the process
/// then ends at once with kPanicExitCode, so the exception never unwinds through Qt.
void run_guarded(const std::function<void()>& handler);

/// Flushes the log and the standard streams and ends the process with kPanicExitCode without
/// running static destructors (other threads may still be running).
[[noreturn]] void end_process_after_panic();

}  // namespace nyra_test_gui::ui
