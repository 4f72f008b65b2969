/*
 * Reads and writes file permissions as access control lists. One function looks through a file's
 * DACL for a reader other than its owner or SYSTEM, one creates a file whose DACL names just the
 * current user, and one adds an entry for Everyone. Windows hands out several of these structures
 * as memory the caller must free, so the order of the frees matters throughout.
 */
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "nyra_test_support/private_files.hpp"

namespace nyra_test_support {
namespace {

std::string error_text(DWORD code) {
    return "Windows error " + std::to_string(code);
}

// Rights that let the holder read the file's content.
constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

// Builds the SID of the local system account, S-1-5-18, to compare with. If that cannot be made
// the answer is false, so the entry is treated as any other account's.
bool is_system(PSID sid) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    if (!::AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                    &system))
        return false;
    const bool same = ::EqualSid(sid, system) != 0;
    ::FreeSid(system);
    return same;
}

}  // namespace

std::expected<bool, std::string> others_may_read(const std::filesystem::path& file) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // owner and dacl point into descriptor, so it is freed only after the loop has finished with
    // both.
    const DWORD code = ::GetNamedSecurityInfoW(
        file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) return std::unexpected(error_text(code));
    bool others = dacl == nullptr;  // no DACL: everyone may do everything
    for (DWORD i = 0; !others && dacl != nullptr && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Only plain allow entries count, and the cast below relies on that type. An inherit-only
        // entry applies to children, not to this object.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        // An entry for Everyone with FILE_GENERIC_READ includes FILE_READ_DATA and makes the
        // answer true; one with FILE_WRITE_DATA alone does not. With no owner known, any account
        // but SYSTEM counts as another.
        if ((allowed->Mask & kReadRights) != 0 && (owner == nullptr || !::EqualSid(sid, owner)) &&
            !is_system(sid))
            others = true;
    }
    ::LocalFree(descriptor);
    return others;
}

bool write_owner_only_file(const std::filesystem::path& file, const std::string& content) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    // The first call has no buffer and only reports the size needed, since a SID varies in length.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    const bool have_user =
        size > 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
    ::CloseHandle(token);
    if (!have_user) return false;
    // The SID lies inside user, so that buffer must outlive the building of the DACL.
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = FILE_ALL_ACCESS;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    PACL dacl = nullptr;
    if (::SetEntriesInAclW(1, &entry, nullptr, &dacl) != ERROR_SUCCESS) return false;
    SECURITY_DESCRIPTOR descriptor{};
    // The descriptor keeps a pointer to dacl, not a copy, so dacl may be freed only after
    // CreateFileW. Marking it protected keeps the folder's inheritable entries out.
    bool ok = ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
              ::SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE) &&
              ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    // A file that exists keeps its descriptor: it goes first.
    ::DeleteFileW(file.c_str());
    // CREATE_NEW fails if a file is still there, so content never goes into one that kept its old
    // permissions.
    HANDLE h = ok ? ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)
                  : INVALID_HANDLE_VALUE;
    ::LocalFree(dacl);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Empty content needs no write; otherwise a short write counts as failure.
    ok = content.empty() ||
         (::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
          written == content.size());
    // CloseHandle stands first so that the handle is closed even when the write failed.
    return ::CloseHandle(h) && ok;
}

bool let_others_read(const std::filesystem::path& file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    PSID everyone = nullptr;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    bool ok = ::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                         &everyone) != 0;
    PACL wider = nullptr;
    if (ok) {
        EXPLICIT_ACCESS_W entry{};
        entry.grfAccessPermissions = GENERIC_READ;
        // GRANT_ACCESS adds to what the list already allows.
        entry.grfAccessMode = GRANT_ACCESS;
        entry.grfInheritance = NO_INHERITANCE;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        entry.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
        // The old entries are merged with the new one into wider, which then replaces the file's
        // DACL; dacl itself still belongs to descriptor.
        ok = ::SetEntriesInAclW(1, &entry, dacl, &wider) == ERROR_SUCCESS &&
             ::SetNamedSecurityInfoW(const_cast<wchar_t*>(file.c_str()), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION, nullptr, nullptr, wider,
                                     nullptr) == ERROR_SUCCESS;
    }
    // FreeSid gets only a SID that was made, while LocalFree accepts null, so wider needs no
    // check.
    if (everyone != nullptr) ::FreeSid(everyone);
    ::LocalFree(wider);
    ::LocalFree(descriptor);
    return ok;
}

}  // namespace nyra_test_support
