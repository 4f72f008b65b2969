#pragma once
// Who besides its owner may get at a file, decided from the file's owner and DACL as Windows
// reports them, with the SIDs written as text ("S-1-5-32-545"). The decision is kept apart from
// the calls, so that recorded DACLs test it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orvik_core/file.hpp"
#include "orvik_core/owner_only.hpp"

namespace orvik_core::detail {

/// One entry of a DACL.
struct AceEntry {
    enum class Type { Allow, Deny, Other };
    Type type = Type::Allow;
    bool inherit_only = false;  // for the folder's children only, not for the file
    std::uint32_t mask = 0;     // the ACCESS_MASK
    std::string sid;
};

struct FileSecurity {
    std::string owner;
    bool has_dacl = true;  // false: no DACL at all, which lets everyone do everything
    std::vector<AceEntry> entries;
};

/// The SIDs that the DACL lets read the file, change its content or change its permissions or
/// owner, other than those who may anyway: the file's owner, `current_user`, SYSTEM
/// (S-1-5-18), the Administrators group (S-1-5-32-544) and the owner's placeholders
/// (S-1-3-0 CREATOR OWNER, S-1-3-4 OWNER RIGHTS). In DACL order, each once; Everyone (S-1-1-0)
/// for a file without a DACL. Deny entries are not weighed: a file whose DACL allows others
/// something is refused even when another entry denies it again.
std::vector<std::string> others_in_dacl(const FileSecurity& security,
                                        std::string_view current_user);

/// The owner and DACL of an open file (a HANDLE opened with READ_CONTROL, which GENERIC_READ
/// includes), decided by others_in_dacl and named as accounts ("BUILTIN\Users").
std::expected<OtherAccess, FileError> others_with_access_of(void* handle);

}  // namespace orvik_core::detail
