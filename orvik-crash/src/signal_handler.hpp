#pragma once
// Crash capture in the crashing process. On Linux a fatal signal (SIGSEGV, SIGILL, SIGABRT,
// SIGBUS, SIGFPE) is caught; on Windows an exception no frame handles (through the process's
// unhandled-exception filter) and SIGABRT (abort(), std::terminate()). The handler may only use
// calls that are safe in that state and must not allocate, so everything it writes is prepared
// beforehand: the file paths and the event text up to the time and the exception (see
// signal_event_prefix). At crash time it adds those (crash_tail.hpp), writes the file through a
// temporary name and renames it, then lets the crash end the process as it would have without
// the handler.

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvik_crash::detail {

/// Extension of the event files in the database folder.
inline constexpr const char* kEventFileExtension = ".event";

/// Installs the handlers (remembering those found) and makes room for them to run after a stack
/// overflow on the calling thread (an alternate signal stack on Linux, a larger stack guarantee
/// on Windows), once per process.
void install_fatal_signal_handlers(const std::filesystem::path& event_file, std::string prefix);

/// Replaces the prepared event text (tags or user changed). Thread-safe.
void update_signal_event_prefix(std::string prefix);

/// Restores the handlers found at install.
void uninstall_fatal_signal_handlers();

/// The process-wide crash handler now in place, as a number to compare: the handler of SIGSEGV
/// on Linux, the unhandled-exception filter on Windows. For tests, which check that ours is
/// installed and the one before it restored.
std::uintptr_t current_crash_handler();

}  // namespace orvik_crash::detail
