// The per-user folders and the executable's path as Windows gives them.

#include <gtest/gtest.h>

#include "orvik_core/executable.hpp"
#include "orvik_core/known_folders.hpp"

namespace {

TEST(WindowsKnownFolders, TheShellsFoldersOfTheUser) {
    const auto f = orvik_core::known_folders();
    ASSERT_FALSE(f.user_profile.empty());
    EXPECT_TRUE(f.user_profile.is_absolute());
    // LocalAppData and RoamingAppData are the profile's AppData\Local and AppData\Roaming unless
    // an administrator moved them; on a fresh profile (and under Wine) they sit there.
    EXPECT_EQ(f.local_app_data, f.user_profile / "AppData" / "Local");
    EXPECT_EQ(f.roaming_app_data, f.user_profile / "AppData" / "Roaming");
}

TEST(WindowsKnownFolders, TheExecutableNamesItself) {
    const auto exe = orvik_core::executable_path();
    EXPECT_TRUE(exe.is_absolute()) << exe.string();
    EXPECT_EQ(exe.filename(), "orvik_core_tests.exe");
}

}  // namespace
