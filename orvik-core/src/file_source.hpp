#pragma once
// How the whole-file readers (orvik_core/file.hpp) open a file. Each platform's backend
// (src/backends/<platform>/) implements open_regular_file; a platform without a better way can
// forward to open_with_streams, the portable one.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "orvik_core/file.hpp"
#include "orvik_core/owner_only.hpp"

namespace orvik_core::detail {

/// A regular file opened for reading.
class OpenedFile {
  public:
    virtual ~OpenedFile() = default;
    virtual FileFacts facts() const = 0;
    /// Up to `size` bytes into `buffer`: how many were read, 0 at the end of the file.
    virtual std::expected<std::size_t, FileError> read(char* buffer, std::size_t size) = 0;
    /// Who besides the owner may get at the opened file (orvik_core/owner_only.hpp). By
    /// default from the permission bits of facts(); the Windows backend reads the DACL.
    virtual std::expected<OtherAccess, FileError> others_with_access() const;
};

/// "group" and "others" for any of their bits in `permissions`; nothing for unknown ones.
OtherAccess others_by_mode(std::filesystem::perms permissions);

/// Opens `file` for reading without waiting for anything: NotFound, IsDirectory or
/// NotRegularFile for what is not a regular file after following links, decided on the opened
/// file itself.
std::expected<std::unique_ptr<OpenedFile>, FileError> open_regular_file(
    const std::filesystem::path& file);

/// The portable way, with standard streams: the file's status decides before it is opened
/// (a pipe is refused without being opened), so a file swapped in between goes unseen. The
/// readers' size checks apply all the same.
std::expected<std::unique_ptr<OpenedFile>, FileError> open_with_streams(
    const std::filesystem::path& file);

/// What the readers do with an opened file: refuse it when it says it is larger than
/// `max_bytes`, then read at most max_bytes + 1 bytes.
std::expected<std::string, FileError> read_all(OpenedFile& file, std::uint64_t max_bytes);

}  // namespace orvik_core::detail
