// Entry files on Windows are the user's alone: the access their DACL grants once written. (The
// descriptor they are created with is orvik-core's owner-only one, tested there.)

#include <windows.h>
// windows.h first: aclapi.h and sddl.h use its types.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nyra_test_support/loopback.hpp"
#include "outbox/platform.hpp"

namespace orvik_reporting::outbox::platform {
namespace {

using LocalMemory = std::unique_ptr<void, decltype(&::LocalFree)>;

// The SID of the user the process runs as, as text.
std::wstring process_user() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    wchar_t* text = nullptr;
    const bool ok =
        size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text);
    ::CloseHandle(token);
    if (!ok) return {};
    std::wstring sid = text;
    ::LocalFree(text);
    return sid;
}

std::wstring sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return L"?";
    std::wstring out = text;
    ::LocalFree(text);
    return out;
}

std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());  // SIDs are ASCII
}

TEST(OutboxPlatformWindows, EntryFilesLetTheUserInAndNoOtherAccount) {
    nyra_test_support::TempFolder folder("nyra-outbox-dacl");
    const auto file = folder.path() / "entry.json";
    ASSERT_TRUE(write_private_file(file, "{}"));
    const std::wstring user = process_user();
    ASSERT_FALSE(user.empty());

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &dacl, nullptr, &raw),
              ERROR_SUCCESS);
    const LocalMemory descriptor(raw, &::LocalFree);
    ASSERT_NE(dacl, nullptr) << "no DACL lets everyone in";
    bool user_allowed = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &ace));
        if (static_cast<const ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        const std::wstring sid = sid_text(const_cast<DWORD*>(&allowed->SidStart));
        if (sid == user) {
            user_allowed = (allowed->Mask & (FILE_GENERIC_READ | FILE_GENERIC_WRITE)) ==
                           (FILE_GENERIC_READ | FILE_GENERIC_WRITE);
            continue;
        }
        // SYSTEM: Wine, which keeps Unix permission bits rather than the descriptor given,
        // describes every file with an entry for it. No one else may be let in (a file that
        // took the folder's entries would let the Administrators or the Users in).
        EXPECT_EQ(sid, L"S-1-5-18") << "entry " << i << " lets " << narrow(sid) << " in";
    }
    EXPECT_TRUE(user_allowed);
}

}  // namespace
}  // namespace orvik_reporting::outbox::platform
