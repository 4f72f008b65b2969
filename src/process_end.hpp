#pragma once
// Ending the process at once, for the cases where an ordinary return from main is unsafe.

namespace nyra_test_gui {

/// Flushes the log and the standard streams and ends the process with `exit_code` without
/// running static destructors or exit handlers, so that a thread that is still running (a
/// device worker left behind, or the thread of a panic) never meets destroyed globals.
[[noreturn]] void end_process_now(int exit_code);

}  // namespace nyra_test_gui
