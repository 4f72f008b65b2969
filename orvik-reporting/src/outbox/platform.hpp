#pragma once
// What the outbox needs of the platform: a file written under a name of its own, readable by
// the user only, and renamed over its final name; and an advisory lock on a lock file.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvik_reporting::outbox::platform {

/// Writes `text` to a new temporary file beside `file` (created for the user only, flushed to
/// the disk), then renames it over `file`. On failure nothing is left behind and the text says
/// which step failed and why.
std::expected<void, std::string> write_private_file(const std::filesystem::path& file,
                                                    const std::string& text);

/// Opens (creating it) `lock_file` and takes an exclusive advisory lock on it without waiting.
/// Returns the handle, or std::errc::resource_unavailable_try_again when another holder has it.
std::expected<std::intptr_t, std::error_code> try_lock_file(const std::filesystem::path& lock_file);
/// Releases the lock and closes the handle.
void unlock_file(std::intptr_t handle);

}  // namespace orvik_reporting::outbox::platform
