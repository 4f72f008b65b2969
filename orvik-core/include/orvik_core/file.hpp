#pragma once
// Reading a whole file in one call: settings, saved state, scenarios, firmware files, the text
// files the system profile reads. Every read is bounded: the caller says how many bytes the file
// may hold, and only regular files are read (after following links), so a pipe, a device or a
// socket put in a file's place neither blocks the reader nor fills its memory.
//
// On Linux the file is opened without waiting (O_NONBLOCK, so opening a pipe returns at once)
// and checked on the opened descriptor (fstat), so nothing can be swapped in between. Other
// platforms use standard streams after a status check (see src/file_source.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace orvik_core {

inline constexpr std::uint64_t kKiB = 1024;
inline constexpr std::uint64_t kMiB = 1024 * kKiB;

/// Why a file could not be read.
struct FileError {
    enum class Kind {
        NotFound,        // nothing at that path
        IsDirectory,     // the path names a folder
        ReadFailed,      // opening or reading failed; `os` is the operating system's error
        NotRegularFile,  // a pipe, a device, a socket: something that may never end or answer
        TooLarge,        // more than the caller's limit: `limit`, and `size` when known
    };
    Kind kind = Kind::NotFound;
    std::error_code os;       // ReadFailed only (may be empty when the system gave no reason)
    std::uint64_t limit = 0;  // TooLarge only: the most bytes the caller accepts
    /// TooLarge only: the file's size as the file system gave it before anything was read; none
    /// when the file grew past the limit while it was read (the kernel's pseudo-files give 0).
    std::optional<std::uint64_t> size = std::nullopt;

    static FileError of(Kind kind) { return FileError{kind, {}, 0, std::nullopt}; }
    static FileError read_failed(std::error_code os);
    static FileError too_large(std::uint64_t limit, std::optional<std::uint64_t> size) {
        return FileError{Kind::TooLarge, {}, limit, size};
    }

    friend bool operator==(const FileError&, const FileError&) = default;
};

/// Display text: "File not found", "Is a folder, not a file", "File could not be read:
/// Permission denied (os error 13)", "Not a regular file", "File is larger than 1048576 bytes",
/// "File is larger than 131072 bytes: it has 2147483648".
std::string to_string(const FileError& e);
/// Variant name with the payload: ReadFailed("Input/output error (os error 5)"),
/// TooLarge(1048576), TooLarge(131072, 2147483648).
std::string debug(const FileError& e);
/// How an OS error reads in texts: "No such file or directory (os error 2)"; other errors
/// read as their message.
std::string os_error_text(const std::error_code& ec);

/// What the opened file's descriptor says about it.
struct FileFacts {
    /// As the file system gives it; the kernel's pseudo-files (/proc, /sys) give 0 or 4096
    /// whatever they hold.
    std::uint64_t size = 0;
    std::filesystem::perms permissions = std::filesystem::perms::unknown;

    friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

/// The whole content of `file`, byte for byte (no newline translation), at most `max_bytes`
/// bytes. An empty file reads as an empty string. Refused:
/// - NotFound, IsDirectory, NotRegularFile (links are followed: a link to a device is refused);
/// - TooLarge when the file system gives a size above `max_bytes` (before anything is read) or
///   when more than `max_bytes` bytes come (at most max_bytes + 1 are read, so files whose size
///   is unknown, like /proc's, are bounded too). A limit below 4096 refuses /sys attributes,
///   which give that size.
std::expected<std::string, FileError> read_whole_file(const std::filesystem::path& file,
                                                      std::uint64_t max_bytes);
/// The same as bytes.
std::expected<std::vector<std::uint8_t>, FileError> read_whole_file_bytes(
    const std::filesystem::path& file, std::uint64_t max_bytes);

/// A file's content with the facts of the very file that was read (no race between the two).
struct FileText {
    std::string content;
    FileFacts facts;
};
/// read_whole_file(), keeping the facts: for a reader that also checks the file's permissions.
std::expected<FileText, FileError> read_whole_file_with_facts(const std::filesystem::path& file,
                                                              std::uint64_t max_bytes);

/// Opens `file` the way the readers do (the same refusals, except TooLarge) and reads nothing:
/// whether it can be read, and how large it says it is.
std::expected<FileFacts, FileError> file_facts(const std::filesystem::path& file);

}  // namespace orvik_core
