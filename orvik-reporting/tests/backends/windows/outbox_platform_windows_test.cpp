// Entry files on Windows are the user's alone: the descriptor they are created with, read back
// through the system's own parser, and the access their DACL grants once written.

#include <windows.h>
// windows.h first: aclapi.h and sddl.h use its types.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backends/windows/user_only.hpp"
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

TEST(UserOnlyDescriptor, IsAProtectedDaclWithOneEntryForTheUser) {
    const struct {
        const wchar_t* sid;
        const wchar_t* descriptor;
    } cases[] = {
        // A domain account, a local account, and the user Wine runs programs as.
        {L"S-1-5-21-3623811015-3361044348-30300820-1013",
         L"D:P(A;;FA;;;S-1-5-21-3623811015-3361044348-30300820-1013)"},
        {L"S-1-5-21-1004336348-1177238915-682003330-1001",
         L"D:P(A;;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)"},
        {L"S-1-5-21-0-0-0-1000", L"D:P(A;;FA;;;S-1-5-21-0-0-0-1000)"},
    };
    for (const auto& c : cases) {
        const std::wstring text = user_only_descriptor(c.sid);
        EXPECT_EQ(text, c.descriptor);
        // What the system makes of it.
        PSECURITY_DESCRIPTOR raw = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            text.c_str(), SDDL_REVISION_1, &raw, nullptr))
            << narrow(text);
        const LocalMemory descriptor(raw, &::LocalFree);
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(::GetSecurityDescriptorControl(raw, &control, &revision));
        EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "would inherit the folder's entries";
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        ASSERT_TRUE(::GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted));
        // No DACL at all would let everyone in.
        ASSERT_TRUE(present && dacl != nullptr);
        ASSERT_EQ(dacl->AceCount, 1);
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, 0, &ace));
        ASSERT_EQ(static_cast<const ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
        EXPECT_EQ(sid_text(const_cast<DWORD*>(&allowed->SidStart)), c.sid);
    }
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
