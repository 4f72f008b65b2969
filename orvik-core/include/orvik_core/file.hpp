#pragma once
// Reading a whole file in one call: settings, saved state, scenarios, firmware files, the text
// files the system profile reads. Portable code (standard streams); blocks until the file has
// been read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace orvik_core {

/// Why a file could not be read.
struct FileError {
    enum class Kind {
        NotFound,     // nothing at that path
        IsDirectory,  // the path names a folder
        ReadFailed,   // opening or reading failed; `os` is the operating system's error
    };
    Kind kind = Kind::NotFound;
    std::error_code os;  // ReadFailed only (may be empty when the system gave no reason)

    friend bool operator==(const FileError&, const FileError&) = default;
};

/// Display text: "File not found", "Is a folder, not a file", "File could not be read:
/// Permission denied (os error 13)".
std::string to_string(const FileError& e);
/// Variant name; ReadFailed carries the OS error: ReadFailed("Input/output error (os error 5)").
std::string debug(const FileError& e);
/// How an OS error reads in texts: "No such file or directory (os error 2)"; other errors
/// read as their message.
std::string os_error_text(const std::error_code& ec);

/// The whole content of `file`, byte for byte (no newline translation). An empty file reads as
/// an empty string. Files that are not regular (pipes, devices, the kernel's pseudo-files) are
/// read to their end too.
std::expected<std::string, FileError> read_whole_file(const std::filesystem::path& file);
/// The same as bytes.
std::expected<std::vector<std::uint8_t>, FileError> read_whole_file_bytes(
    const std::filesystem::path& file);

}  // namespace orvik_core
