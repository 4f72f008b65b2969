#pragma once
// Reading and writing the settings file, keeping it to its owner. Each platform backend
// (src/backends/<platform>/) reads and writes with its own file calls and tells who besides the
// owner may get at the file: permission bits on Linux, the file's DACL on Windows.

#include <expected>
#include <filesystem>
#include <string>

namespace nyra::settings {

struct FileContent {
    bool present = false;  // false: the file does not exist
    /// Empty when no one but the owner may read or change the file (on Windows SYSTEM and the
    /// Administrators group do not count: they can take any file anyway, as root can on Linux).
    /// Otherwise why not, for the refusal of a file with secrets: "its mode is 0644; restrict
    /// it to mode 0600", "its permissions let BUILTIN\\Users read or change it; let only its
    /// owner read it". Never a value from the file.
    std::string others_access;
    std::string content;
};

/// Reads the whole file, at most kMaxSettingsFileBytes, refusing what is not a regular file; who
/// may get at it is taken from the opened file, so it describes exactly the bytes read. Errors
/// are the station's whole-file reader's texts ("Not a regular file", "File is larger than
/// 1048576 bytes", ...).
std::expected<FileContent, std::string> read_settings_file(const std::filesystem::path& file);

/// Writes `content` to a temporary file next to `file`, created readable and writable by its
/// owner only (mode 0600; on Windows a protected DACL granting the current user alone), flushes
/// it to disk and renames it over `file`. The temporary file is removed on failure.
std::expected<void, std::string> write_settings_file(const std::filesystem::path& file,
                                                     const std::string& content);

}  // namespace nyra::settings
