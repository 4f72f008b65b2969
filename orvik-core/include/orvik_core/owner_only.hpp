#pragma once
// Files that only their owner may read and change: settings that hold secrets, crash events and
// outbox entries that name the operator. On Linux that is mode 0600. On Windows it is a
// security descriptor that makes the current user the owner and has a protected DACL (nothing
// inherited from the folder) with one entry, granting that user everything. A file is created
// that way from the start, so it is never readable by others, not even for a moment.
//
// Who else may get at a file is told from the opened file itself: its mode bits on Linux, its
// DACL on Windows (src/backends/<platform>/owner_only_<platform>.cpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvik_core/file.hpp"

namespace orvik_core {

/// Creates files that only their owner may open. Everything is prepared at construction (on
/// Windows the descriptor for the user of the process's token), so that create_new() allocates
/// nothing and takes no lock: a crash handler creates its event file with it.
class OwnerOnlyFiles {
  public:
    /// The platform's handle of a file open for writing: a file descriptor on Linux, a HANDLE
    /// on Windows.
    using NativeHandle = std::intptr_t;
    static constexpr NativeHandle kNoFile = -1;

    OwnerOnlyFiles();
    ~OwnerOnlyFiles();
    OwnerOnlyFiles(const OwnerOnlyFiles&) = delete;
    OwnerOnlyFiles& operator=(const OwnerOnlyFiles&) = delete;

    /// False when the permissions could not be prepared (the process's user could not be
    /// read); create_new() then creates nothing, since the file would get the folder's
    /// permissions.
    bool ready() const noexcept;

    /// Creates `file`, which must not exist yet, open for writing and shared with no other
    /// opener: kNoFile when that failed. The caller closes the handle (close(), CloseHandle()).
    NativeHandle create_new(const std::filesystem::path::value_type* file) const noexcept;

  private:
    struct Prepared;
    std::unique_ptr<Prepared> prepared_;
};

/// Writes `content` to `file` for its owner alone: to a new temporary file beside it
/// ("<file>.<process id>-<n>.tmp", a name no other writer uses) created as OwnerOnlyFiles
/// creates files, flushed to the disk, then renamed over `file`. Readers see the old file or
/// the new one whole; a file already at `file` is replaced with its permissions. On failure
/// the temporary file is removed and the text names the step, the file and the system's
/// reason: "cannot create /data/s.json.12-1.tmp: Permission denied (os error 13)".
std::expected<void, std::string> write_owner_only_file(const std::filesystem::path& file,
                                                       std::string_view content);

/// Who besides its owner may read or change a file, or change who may: on Linux "group" and
/// "others" for any of their mode bits; on Windows the accounts that the DACL allows to read,
/// write or append to it, or to change its DACL or owner ("BUILTIN\Users", the SID's text for
/// an account without a name here; "Everyone" for a file without a DACL), except those who may
/// anyway: the file's owner, the current user, SYSTEM and the Administrators group (as root
/// may on Linux). Empty when the file is its owner's alone.
using OtherAccess = std::vector<std::string>;

/// A file's content with who else may get at the very file that was read.
struct OwnerFileText {
    std::string content;
    OtherAccess others;
};

/// read_whole_file() (the same limit and refusals), with who else may get at the file.
std::expected<OwnerFileText, FileError> read_whole_file_with_others(
    const std::filesystem::path& file, std::uint64_t max_bytes);

/// Who else may get at `file`, without reading it (the readers' refusals apply but TooLarge).
std::expected<OtherAccess, FileError> others_with_access(const std::filesystem::path& file);

}  // namespace orvik_core
