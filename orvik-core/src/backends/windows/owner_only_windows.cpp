#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>
#include <system_error>
#include <vector>

#include "dacl_access.hpp"
#include "orvik_core/owner_only.hpp"
#include "owner_only_descriptor.hpp"

namespace orvik_core {
namespace {

std::error_code windows_error(DWORD code) {
    return {static_cast<int>(code), std::system_category()};
}

std::string last_error_text() {
    return os_error_text(windows_error(::GetLastError()));
}

// UTF-16 from Windows as the UTF-8 of the station's texts.
std::string to_utf8(std::wstring_view wide) {
    if (wide.empty() || wide.size() > INT_MAX) return {};
    const int size = static_cast<int>(wide.size());
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
    return text;
}

std::string sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return {};
    std::string out = to_utf8(text);
    ::LocalFree(text);
    return out;
}

// The user of the process's token: TOKEN_USER, which needs pointer alignment (a vector's storage
// has it). Empty when the token could not be read.
std::vector<BYTE> token_user() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    ::CloseHandle(token);
    return user;
}

PSID sid_of(std::vector<BYTE>& user) {
    return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

// "DOMAIN\name" of a SID, the SID's text when the account has no name here.
std::string account_name(const std::string& sid_string) {
    PSID sid = nullptr;
    // SID texts are ASCII.
    const std::wstring wide(sid_string.begin(), sid_string.end());
    if (!::ConvertStringSidToSidW(wide.c_str(), &sid)) return sid_string;
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use{};
    std::string out = sid_string;
    if (::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
        out = to_utf8(domain_size > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name));
    ::LocalFree(sid);
    return out;
}

}  // namespace

namespace detail {

OwnerOnlyDescriptor::OwnerOnlyDescriptor() : user(token_user()) {
    PSID sid = sid_of(user);
    if (sid == nullptr) return;
    acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    auto* list = reinterpret_cast<ACL*>(acl.data());
    // The owner is the user, not the Administrators group an elevated token gives new files;
    // protected, so that the folder's inheritable entries do not widen the DACL.
    valid = ::InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION) &&
            ::AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
            ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
            ::SetSecurityDescriptorOwner(&descriptor, sid, FALSE) &&
            ::SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) &&
            ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes = {sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
}

}  // namespace detail

struct OwnerOnlyFiles::Prepared : detail::OwnerOnlyDescriptor {};

OwnerOnlyFiles::OwnerOnlyFiles() : prepared_(std::make_unique<Prepared>()) {}

OwnerOnlyFiles::~OwnerOnlyFiles() = default;

bool OwnerOnlyFiles::ready() const noexcept {
    return prepared_ != nullptr && prepared_->valid;
}

OwnerOnlyFiles::NativeHandle OwnerOnlyFiles::create_new(const wchar_t* file) const noexcept {
    if (!ready()) {
        ::SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return kNoFile;
    }
    // CREATE_NEW: a file left at that name would keep its own descriptor.
    HANDLE handle = ::CreateFileW(file, GENERIC_WRITE, 0, &prepared_->attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<NativeHandle>(handle);
}

std::expected<void, std::string> write_owner_only_file(const std::filesystem::path& file,
                                                       std::string_view content) {
    // A name no other writer uses, in this process or another.
    static std::atomic<unsigned> counter{0};
    auto temp = file;
    temp +=
        "." + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter) + ".tmp";
    const OwnerOnlyFiles files;
    const auto created = files.create_new(temp.c_str());
    if (created == OwnerOnlyFiles::kNoFile)
        return std::unexpected("cannot create " + temp.string() + ": " + last_error_text());
    HANDLE handle = reinterpret_cast<HANDLE>(created);
    const auto fail = [&](const char* step, bool close) {
        const auto reason = last_error_text();
        if (close) ::CloseHandle(handle);
        ::DeleteFileW(temp.c_str());
        return std::unexpected(std::string("cannot ") + step + " " + temp.string() + ": " + reason);
    };
    for (std::size_t written = 0; written < content.size();) {
        // WriteFile takes at most 4 GiB less one byte at a time.
        const auto chunk =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 0x7FFFFFFFu));
        DWORD n = 0;
        if (!::WriteFile(handle, content.data() + written, chunk, &n, nullptr))
            return fail("write", true);
        written += n;
    }
    // On the disk before it takes the final name: a power cut leaves the old file or the new
    // one, never an empty one.
    if (!::FlushFileBuffers(handle)) return fail("flush", true);
    if (!::CloseHandle(handle)) return fail("write", false);
    // WRITE_THROUGH: the move itself is on the disk when the call returns.
    if (!::MoveFileExW(temp.c_str(), file.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const auto reason = last_error_text();
        ::DeleteFileW(temp.c_str());
        return std::unexpected("cannot rename " + temp.string() + " to " +
                               file.filename().string() + ": " + reason);
    }
    return {};
}

namespace detail {

std::expected<OtherAccess, FileError> others_with_access_of(void* handle) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = ::GetSecurityInfo(static_cast<HANDLE>(handle), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &dacl, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) return std::unexpected(FileError::read_failed(windows_error(code)));
    FileSecurity security;
    security.owner = sid_text(owner);
    security.has_dacl = dacl != nullptr;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        AceEntry ace;
        ace.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_ACE_TYPE) {
            // Both kinds have the same layout: header, mask, SID.
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            ace.type = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? AceEntry::Type::Allow
                                                                  : AceEntry::Type::Deny;
            ace.mask = allowed->Mask;
            ace.sid = sid_text(const_cast<DWORD*>(&allowed->SidStart));
        } else {
            ace.type = AceEntry::Type::Other;
        }
        security.entries.push_back(std::move(ace));
    }
    ::LocalFree(descriptor);
    auto user = token_user();
    OtherAccess others;
    for (const auto& sid : others_in_dacl(security, sid_text(sid_of(user))))
        others.push_back(account_name(sid));
    return others;
}

}  // namespace detail
}  // namespace orvik_core
