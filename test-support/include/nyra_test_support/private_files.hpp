#pragma once
// Who may read a file, for the tests of code that must keep files to their owner (settings with
// secrets, crash events naming the operator). Told apart the platform's way: permission bits on
// Linux, the file's DACL on Windows (src/backends/<platform>/).

#include <expected>
#include <filesystem>
#include <string>

namespace nyra_test_support {

/// Whether anyone but the file's owner may read it: a read bit for group or others (Linux); an
/// entry of the file's DACL that lets an account other than the owner read it, or no DACL at all
/// (Windows). SYSTEM, the operating system itself, does not count, as root does not on Linux
/// (Wine, which keeps a file's permissions as its mode bits, lists SYSTEM on every file); the
/// Administrators group does. The error says why it cannot tell.
std::expected<bool, std::string> others_may_read(const std::filesystem::path& file);

/// Writes `content` as a new `file` (one there is replaced) that only its owner may read and
/// change: mode 0600 on Linux; on Windows created with a protected DACL with one entry, for the
/// current user (given at creation: Wine, which keeps permissions as mode bits, cannot take
/// permissions away from an existing file). False when that failed.
bool write_owner_only_file(const std::filesystem::path& file, const std::string& content);

/// Lets every user of the machine read `file`, keeping what the owner may do (mode 0644 on
/// Linux; an entry for Everyone added to the DACL on Windows). False when that failed.
bool let_others_read(const std::filesystem::path& file);

}  // namespace nyra_test_support
