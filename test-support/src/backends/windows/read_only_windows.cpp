#include <windows.h>
// windows.h first: aclapi.h uses its types.
#include <aclapi.h>

#include <string>

#include "nyra_test_support/read_only.hpp"

namespace nyra_test_support {

struct ReadOnlyFolder::Saved {
    PSECURITY_DESCRIPTOR descriptor = nullptr;  // the folder's own, from GetNamedSecurityInfoW
    PACL dacl = nullptr;                        // inside `descriptor`
    bool protected_dacl = false;
    ~Saved() {
        if (descriptor != nullptr) ::LocalFree(descriptor);
    }
};

namespace {

// Whether a new file can still be made in `folder` (it is removed again).
bool can_add_file(const std::filesystem::path& folder) {
    const auto probe = folder / L"read-only-probe";
    HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(handle);
    return true;
}

bool set_dacl(const std::filesystem::path& folder, PACL dacl, bool protect) {
    std::wstring name = folder.wstring();
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (protect ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    return ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl,
                                   nullptr) == ERROR_SUCCESS;
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder)
    : folder_(std::move(folder)), saved_(std::make_unique<Saved>()) {
    if (::GetNamedSecurityInfoW(folder_.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &saved_->dacl, nullptr,
                                &saved_->descriptor) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (::GetSecurityDescriptorControl(saved_->descriptor, &control, &revision))
        saved_->protected_dacl = (control & SE_DACL_PROTECTED) != 0;

    // Everyone is denied making, renaming into and removing entries of the folder; the entry
    // goes before the folder's own, which still let everyone read.
    wchar_t everyone_name[] = L"EVERYONE";
    EXPLICIT_ACCESSW deny{};
    deny.grfAccessPermissions = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD;
    deny.grfAccessMode = DENY_ACCESS;
    deny.grfInheritance = NO_INHERITANCE;
    deny.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    deny.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    deny.Trustee.ptstrName = everyone_name;
    PACL denying = nullptr;
    if (::SetEntriesInAclW(1, &deny, saved_->dacl, &denying) != ERROR_SUCCESS) return;
    const bool set = set_dacl(folder_, denying, saved_->protected_dacl);
    ::LocalFree(denying);
    if (!set) return;
    // An account the system does not check (an administrator's backup rights, or a Windows
    // layer that does not enforce DACLs) still writes: then the test cannot use the folder.
    if (can_add_file(folder_)) {
        set_dacl(folder_, saved_->dacl, saved_->protected_dacl);
        return;
    }
    active_ = true;
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (active_) set_dacl(folder_, saved_->dacl, saved_->protected_dacl);
}

}  // namespace nyra_test_support
