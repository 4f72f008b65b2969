#pragma once
// Fatal-signal capture. The handler may only use async-signal-safe calls, so everything it
// writes is prepared beforehand: the file paths and the event text up to the time and the
// exception (see signal_event_prefix). At signal time it adds those, writes the file through a
// temporary name and renames it, then lets the signal kill the process with its default action.

#include <filesystem>
#include <string>

namespace orvik_crash::detail {

/// Extension of the event files in the database folder.
inline constexpr const char* kEventFileExtension = ".event";

/// Installs the handlers for SIGSEGV, SIGILL, SIGABRT, SIGBUS and SIGFPE (remembering the
/// dispositions found) and an alternate signal stack for the calling thread, once per process.
void install_fatal_signal_handlers(const std::filesystem::path& event_file, std::string prefix);

/// Replaces the prepared event text (tags or user changed). Thread-safe.
void update_signal_event_prefix(std::string prefix);

/// Restores the dispositions found at install.
void uninstall_fatal_signal_handlers();

}  // namespace orvik_crash::detail
