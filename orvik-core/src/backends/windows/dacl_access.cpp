/*
 * Reduces a file's DACL to the SIDs of outsiders who hold a right that counts, working on plain
 * data and SID text without calling Windows.
 */
#include "dacl_access.hpp"

#include <windows.h>

#include <algorithm>
#include <array>

namespace orvik_core::detail {
namespace {

// Rights that let the holder read the content, change it, or give themselves those rights.
constexpr std::uint32_t kRightsThatCount = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                           WRITE_DAC | WRITE_OWNER | GENERIC_READ | GENERIC_WRITE |
                                           GENERIC_ALL;

constexpr std::string_view kEveryone = "S-1-1-0";
constexpr std::array<std::string_view, 4> kMayAnyway{
    "S-1-5-18",      // SYSTEM
    "S-1-5-32-544",  // BUILTIN\Administrators
    "S-1-3-0",       // CREATOR OWNER
    "S-1-3-4",       // OWNER RIGHTS
};

}  // namespace

std::vector<std::string> others_in_dacl(const FileSecurity& security,
                                        std::string_view current_user) {
    // A missing DACL differs from one without entries: the latter grants nobody anything, skips
    // the loop and returns an empty list.
    if (!security.has_dacl) return {std::string(kEveryone)};
    std::vector<std::string> others;
    for (const auto& e : security.entries) {
        if (e.type != AceEntry::Type::Allow || e.inherit_only) continue;
        // One shared bit is enough: a mask of FILE_READ_DATA alone counts, while READ_CONTROL
        // alone is skipped.
        if ((e.mask & kRightsThatCount) == 0) continue;
        // SIDs are compared as text, so the owner and current_user must be in the same "S-1-..."
        // form as the entries.
        if (e.sid == security.owner || e.sid == current_user ||
            std::ranges::find(kMayAnyway, e.sid) != kMayAnyway.end())
            continue;
        if (std::ranges::find(others, e.sid) == others.end()) others.push_back(e.sid);
    }
    return others;
}

}  // namespace orvik_core::detail
