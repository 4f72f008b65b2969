// Owner-only files on Windows: the descriptor new files get, who else may get at a file decided
// from recorded DACLs as Windows reports them, and real files, created owner-only or with a DACL
// given. (Wine keeps a file's permissions as mode bits: it reports SYSTEM, the owner and
// Everyone with read access, never another account, a write-only entry or the protection; what
// it cannot show is checked on the descriptor and the recorded DACLs.)

#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "backends/windows/dacl_access.hpp"
#include "backends/windows/owner_only_descriptor.hpp"
#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/private_files.hpp"
#include "orvik_core/owner_only.hpp"

namespace fs = std::filesystem;
using orvik_core::OtherAccess;
using orvik_core::OwnerOnlyFiles;
using orvik_core::detail::AceEntry;
using orvik_core::detail::FileSecurity;
using orvik_core::detail::others_in_dacl;

namespace {

// ---- the decision, with DACLs as Windows reports them

constexpr const char* kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";
// Differs from kUser in the last number alone, 1002 against 1001, so a decision that compared only
// the front part of a SID would take this account for the user.
constexpr const char* kOtherUser = "S-1-5-21-1004336348-1177238915-682003330-1002";
constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kAuthenticatedUsers = "S-1-5-11";
constexpr const char* kEveryone = "S-1-1-0";

// Access masks as icacls shows them.
constexpr std::uint32_t kFull = 0x001F01FF;            // (F)
// Short of kFull by 0x000C0040: the rights to change the DACL and the owner, and to delete a
// folder's children. It still holds the bits for reading and writing data.
constexpr std::uint32_t kModify = 0x001301BF;          // (M)
constexpr std::uint32_t kReadExecute = 0x001200A9;     // (RX)
// Has neither the read-data bit (0x1) nor any bit that changes the file, so an entry with this
// mask must not count as access.
constexpr std::uint32_t kAttributesOnly = 0x00100080;  // SYNCHRONIZE | FILE_READ_ATTRIBUTES
// A generic right is one high bit. None of the file-specific bits are set beside it, so a test of
// the low bits alone would overlook the entry.
constexpr std::uint32_t kGenericRead = 0x80000000;
// Whoever may rewrite the DACL can grant themselves the rest, which is why this right counts as
// access although it reads nothing by itself.
constexpr std::uint32_t kWriteDac = 0x00040000;

// Fills AceEntry by position: type, inherit-only flag, mask, SID. An inherit-only entry has no
// effect on the object that carries it, so the flag is off unless a case is about just that.
AceEntry allow(const char* sid, std::uint32_t mask, bool inherit_only = false) {
    return {AceEntry::Type::Allow, inherit_only, mask, sid};
}
AceEntry deny(const char* sid, std::uint32_t mask) {
    return {AceEntry::Type::Deny, false, mask, sid};
}

// Each row is decided for kUser as the current user. Not counted are that user, SYSTEM,
// Administrators and the file's owner, even if the owner is someone else: with kOtherUser as owner
// and kUser reading, the expected list is empty.
TEST(OwnerOnlyDacl, OnlyTheOwnerSystemAndAdministratorsMayReadOrChangeTheFile) {
    struct Case {
        const char* name;
        FileSecurity security;
        std::vector<std::string> others;
    };
    // In FileSecurity the SID is the owner, the bool says whether there is a DACL, and the list
    // holds its entries. The bool matters when the list is empty: false means no restriction and
    // yields Everyone, true means nobody is allowed and yields no one.
    const Case cases[] = {
        {"as created: the user alone, protected", {kUser, true, {allow(kUser, kFull)}}, {}},
        {"inherited in the profile",
         {kUser, true, {allow(kSystem, kFull), allow(kAdministrators, kFull), allow(kUser, kFull)}},
         {}},
        {"made from an elevated prompt: owned by Administrators",
         {kAdministrators, true, {allow(kAdministrators, kFull), allow(kUser, kFull)}},
         {}},
        {"owned by another user who granted us reading",
         {kOtherUser, true, {allow(kOtherUser, kFull), allow(kUser, kReadExecute)}},
         {}},
        {"copied to a shared folder: Users may read",
         {kUser, true, {allow(kSystem, kFull), allow(kUser, kFull), allow(kUsers, kReadExecute)}},
         {kUsers}},
        {"authenticated users may modify",
         {kUser, true, {allow(kUser, kFull), allow(kAuthenticatedUsers, kModify)}},
         {kAuthenticatedUsers}},
        {"another user, full",
         {kUser, true, {allow(kUser, kFull), allow(kOtherUser, kFull)}},
         {kOtherUser}},
        {"generic read for Everyone", {kUser, true, {allow(kEveryone, kGenericRead)}}, {kEveryone}},
        {"Users may change the permissions only",
         {kUser, true, {allow(kUser, kFull), allow(kUsers, kWriteDac)}},
         {kUsers}},
        {"Everyone may read the attributes only",
         {kUser, true, {allow(kUser, kFull), allow(kEveryone, kAttributesOnly)}},
         {}},
        {"an entry only the folder's children inherit",
         {kUser, true, {allow(kUser, kFull), allow(kUsers, kReadExecute, true)}},
         {}},
        {"denied, not allowed", {kUser, true, {deny(kEveryone, kFull), allow(kUser, kFull)}}, {}},
        {"denied and allowed again: counted all the same",
         {kUser, true, {deny(kUsers, kFull), allow(kUsers, kReadExecute)}},
         {kUsers}},
        {"an entry of another kind (audit, object) is not weighed",
         {kUser, true, {allow(kUser, kFull), {AceEntry::Type::Other, false, kFull, kUsers}}},
         {}},
        {"each account once, in DACL order",
         {kUser,
          true,
          {allow(kEveryone, kReadExecute), allow(kUsers, kReadExecute), allow(kEveryone, kModify)}},
         {kEveryone, kUsers}},
        {"no DACL: everyone may do everything", {kUser, false, {}}, {kEveryone}},
        {"an empty DACL: no one may", {kUser, true, {}}, {}},
    };
    // Vectors are compared, so order and repetition count: entries for Everyone, Users and
    // Everyone again must give exactly Everyone, Users. A denial takes nothing away, so Users
    // denied in full and then allowed to read is still listed.
    for (const auto& c : cases) EXPECT_EQ(others_in_dacl(c.security, kUser), c.others) << c.name;
}

// ---- real files

std::string sid_text(PSID sid) {
    // The conversion allocates the text and leaves freeing it to the caller, with LocalFree. The
    // copy in `out` has to be made before that.
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return {};
    // fs::path serves only to turn the wide text into a narrow string; a SID consists of ASCII
    // characters, so nothing is lost.
    const auto out = fs::path(text).string();
    ::LocalFree(text);
    return out;
}

// Returns the SID of the account this process runs as, or an empty string when the token can't be
// opened or read. The tests on real files assert that it is not empty, so that a failed lookup
// can't pass for an account.
std::string current_user() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    // The token is asked twice. The first call has no buffer and fails by design, but leaves the
    // needed size here; if it stays 0, the second call is skipped and the result is empty.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // Larger than a TOKEN_USER, because the SID lies behind the struct in the same block and
    // User.Sid points at it. The buffer must therefore live until sid_text has made its copy.
    std::vector<BYTE> buffer(size);
    std::string out;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        out = sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    ::CloseHandle(token);
    return out;
}

// The file's owner and its allow entries as (SID, mask), as Windows reports them.
struct Dacl {
    std::string owner;
    bool is_protected = false;
    std::vector<std::pair<std::string, std::uint32_t>> allowed;
};

// Reads a file's security with plain Win32 calls, independently of the library under test. On
// failure the owner and the list stay empty, which the checks on them in the caller reveal.
Dacl dacl_of(const fs::path& file) {
    // `owner` and `dacl` will point into the block that `descriptor` receives. Only that block is
    // freed, and only after both have been read.
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    Dacl out;
    if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return out;
    out.owner = sid_text(owner);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (::GetSecurityDescriptorControl(descriptor, &control, &revision))
        out.is_protected = (control & SE_DACL_PROTECTED) != 0;
    // A null DACL gives no entries here, just as an empty one does, although they mean opposite
    // things. A caller must not read an empty list as "nobody has access".
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) continue;
        // The cast below fits this entry type only: other kinds, such as object entries, are laid
        // out differently, so the type in the common header is checked first.
        if (static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // The SID is stored inside the entry and SidStart is merely its first four bytes, so its
        // address is the SID's address. The const_cast is there because PSID is not a pointer to
        // const.
        out.allowed.emplace_back(sid_text(const_cast<DWORD*>(&ace->SidStart)), ace->Mask);
    }
    ::LocalFree(descriptor);
    return out;
}

// Writes `content` as a new file whose protected DACL allows each (SID, mask). (Given at
// creation: Wine cannot take permissions away from an existing file.)
bool write_with_dacl(const fs::path& file, const std::string& content,
                     const std::vector<std::pair<std::string, DWORD>>& entries) {
    // Keeps every converted SID for freeing at the end. The entries in `access` hold only pointers
    // to them, so they must stay allocated until SetEntriesInAclW has built the DACL.
    std::vector<PSID> sids;
    std::vector<EXPLICIT_ACCESS_W> access;
    for (const auto& [text, mask] : entries) {
        PSID sid = nullptr;
        if (!::ConvertStringSidToSidW(fs::path(text).wstring().c_str(), &sid)) return false;
        sids.push_back(sid);
        EXPLICIT_ACCESS_W e{};
        e.grfAccessPermissions = mask;
        e.grfAccessMode = GRANT_ACCESS;
        e.grfInheritance = NO_INHERITANCE;
        // With this form ptstrName is taken as a pointer to a binary SID, not as a name, whatever
        // its declared type says.
        e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        e.Trustee.ptstrName = static_cast<LPWSTR>(sid);
        access.push_back(e);
    }
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR descriptor{};
    // Each step needs the one before it, and && stops at the first failure. The descriptor keeps a
    // pointer to `dacl` rather than a copy, so `dacl` is freed only after the file exists. The
    // protected flag keeps the folder's inheritable entries from being added.
    bool ok = ::SetEntriesInAclW(static_cast<ULONG>(access.size()), access.data(), nullptr,
                                 &dacl) == ERROR_SUCCESS &&
              ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
              ::SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE) &&
              ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    // The old file is deleted first because these attributes take effect only when a file is
    // created. The deletion's result is ignored, as there may be no file yet; if one remains,
    // CREATE_NEW fails and the function returns false.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    ::DeleteFileW(file.c_str());
    HANDLE h = ok ? ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)
                  : INVALID_HANDLE_VALUE;
    DWORD written = 0;
    // An earlier failure carries over, since `h` is then invalid, and nothing is written.
    ok = h != INVALID_HANDLE_VALUE &&
         ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    ::LocalFree(dacl);
    for (PSID sid : sids) ::LocalFree(sid);
    return ok;
}

class WindowsOwnerOnly : public testing::Test {
  protected:
    nyra_test_support::TempFolder folder_{"orvik-owner-only"};
    // Built from folder_, so it must be declared after it: members are initialised in the order of
    // their declaration.
    fs::path file_ = folder_.path() / "secret";
};

TEST(OwnerOnlyDescriptor, OwnsTheFileByTheUserAndAllowsThemAloneWithoutInheriting) {
    const orvik_core::detail::OwnerOnlyDescriptor made;
    ASSERT_TRUE(made.valid);
    // The attributes must point at the descriptor within the same object; a pointer to anything
    // shorter-lived would dangle once CreateFileW used it.
    ASSERT_EQ(made.attributes.lpSecurityDescriptor, &made.descriptor);
    auto* descriptor = const_cast<SECURITY_DESCRIPTOR*>(&made.descriptor);

    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
    EXPECT_EQ(sid_text(owner), current_user());
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the folder's entries are not inherited";
    // Two separate answers: whether a DACL is set at all, and where it is. It can be set and yet
    // null, so both are checked before the entries are counted.
    BOOL present = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr) << "a missing DACL would let everyone in";
    ASSERT_EQ(dacl->AceCount, 1);
    void* entry = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &entry));
    ASSERT_EQ(static_cast<ACE_HEADER*>(entry)->AceType, ACCESS_ALLOWED_ACE_TYPE);
    const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(ace->Mask, FILE_ALL_ACCESS);
    EXPECT_EQ(sid_text(const_cast<DWORD*>(&ace->SidStart)), current_user());
}

// Follows one file through its life: created by the library, written and closed here, then
// inspected both by dacl_of and by others_with_access, and at last used to show that a second
// creation is refused.
TEST_F(WindowsOwnerOnly, NewFilesAreOwnedByTheUserAndOpenToThemAlone) {
    const auto user = current_user();
    ASSERT_FALSE(user.empty());
    const OwnerOnlyFiles files;
    ASSERT_TRUE(files.ready());
    const auto created = files.create_new(file_.c_str());
    ASSERT_NE(created, OwnerOnlyFiles::kNoFile);
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(reinterpret_cast<HANDLE>(created), "first", 5, &written, nullptr));
    ASSERT_TRUE(::CloseHandle(reinterpret_cast<HANDLE>(created)));

    const auto dacl = dacl_of(file_);
    EXPECT_EQ(dacl.owner, user);
    // Without this check an unreadable or empty DACL would pass the loop below, which then has
    // nothing to look at.
    ASSERT_FALSE(dacl.allowed.empty());
    for (const auto& [sid, mask] : dacl.allowed)
        EXPECT_TRUE(sid == user || sid == kSystem) << sid << " may " << std::hex << mask;
    EXPECT_EQ(orvik_core::others_with_access(file_), OtherAccess{});

    // CREATE_NEW: a file there is neither opened nor changed.
    EXPECT_EQ(files.create_new(file_.c_str()), OwnerOnlyFiles::kNoFile);
    // Must directly follow the refused create_new, since another Win32 call in between could
    // replace the error code.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(orvik_core::read_whole_file(file_, 100), "first");
}

TEST_F(WindowsOwnerOnly, TheDaclOfTheFileTellsWhoElseMayGetAtIt) {
    const auto user = current_user();
    ASSERT_FALSE(user.empty());
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, DWORD>> entries;
        // Account names as the library reports them, "Everyone" for instance, unlike
        // others_in_dacl, whose results are SIDs.
        OtherAccess others;
    };
    const Case cases[] = {
        {"the user alone", {{user, FILE_ALL_ACCESS}}, {}},
        {"the user, SYSTEM and Administrators",
         {{kSystem, FILE_ALL_ACCESS}, {kAdministrators, FILE_ALL_ACCESS}, {user, FILE_ALL_ACCESS}},
         {}},
        {"Everyone may read",
         {{user, FILE_ALL_ACCESS}, {kEveryone, FILE_GENERIC_READ}},
         {"Everyone"}},
    };
    // Every round replaces the same file, so no permissions carry over from the case before. Both
    // ways of asking, with and without reading the content, must give the same accounts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_with_dacl(file_, "x", c.entries));
        EXPECT_EQ(orvik_core::others_with_access(file_), c.others);
        const auto read = orvik_core::read_whole_file_with_others(file_, 100);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->others, c.others);
    }
}

}  // namespace
