#pragma once
// Reading and writing the settings file with its permission bits. Reading goes through the
// station's whole-file reader (settings_file.cpp); each platform backend
// (src/backends/<platform>/) writes with its own file calls.

#include <expected>
#include <filesystem>
#include <string>

namespace nyra::settings {

struct FileContent {
    bool present = false;  // false: the file does not exist
    unsigned mode = 0;     // permission bits of the file that was read
    std::string content;
};

/// Reads the whole file, at most kMaxSettingsFileBytes, refusing what is not a regular file; the
/// mode is taken from the opened file, so it describes exactly the bytes read. Errors are the
/// reader's texts ("Not a regular file", "File is larger than 1048576 bytes", ...).
std::expected<FileContent, std::string> read_settings_file(const std::filesystem::path& file);

/// Writes `content` to a temporary file created with mode 0600 next to `file`, flushes it to
/// disk and renames it over `file`. The temporary file is removed on failure.
std::expected<void, std::string> write_settings_file(const std::filesystem::path& file,
                                                     const std::string& content);

}  // namespace nyra::settings
