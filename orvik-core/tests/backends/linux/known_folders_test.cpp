/*
 * Checks which folders `known_folders` derives from HOME and the XDG variables. `UserEnvironment`
 * saves the variables before each case and restores them afterwards, since the environment belongs
 * to the whole process and would leak into later tests. In between, the test sets all three from
 * its `FolderCase`, unsetting those without a value, and only then makes the call. The cases show
 * that an XDG path counts only if it is absolute, and that otherwise an absolute HOME with a fixed
 * suffix is used.
 */
#include "orvik_core/known_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using orvik_core::known_folders;

namespace {

constexpr const char* kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};

// Sets the three variables for one case and puts the original values back afterwards.
class UserEnvironment : public testing::Test {
  protected:
    void SetUp() override {
        for (std::size_t i = 0; i < std::size(kVariables); ++i) {
            const char* value = std::getenv(kVariables[i]);
            // Unset and empty are kept apart, so that the restore does not turn an unset variable
            // into an empty one.
            saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    // Runs even when an expectation in the test body failed.
    void TearDown() override {
        for (std::size_t i = 0; i < std::size(kVariables); ++i) set(kVariables[i], saved_[i]);
    }
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

  private:
    std::optional<std::string> saved_[std::size(kVariables)];
};

// The optionals are the input, with `nullopt` for an unset variable; the three pointers after them
// are the expected folders, with "" where none can be told.
struct FolderCase {
    const char* name;
    std::optional<std::string> home, data_home, config_home;
    const char* user_profile;
    const char* local_app_data;
    const char* roaming_app_data;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class KnownFolders : public UserEnvironment, public testing::WithParamInterface<FolderCase> {};

TEST_P(KnownFolders, FollowTheXdgVariablesWithHomeAsFallback) {
    const auto& c = GetParam();
    set("HOME", c.home);
    set("XDG_DATA_HOME", c.data_home);
    set("XDG_CONFIG_HOME", c.config_home);
    const auto folders = known_folders();
    EXPECT_EQ(folders.user_profile, c.user_profile);
    EXPECT_EQ(folders.local_app_data, c.local_app_data);
    EXPECT_EQ(folders.roaming_app_data, c.roaming_app_data);
}

// In RelativeHome all three results are empty, as a relative HOME is no base for the fallbacks
// either. EmptyHome still yields the configuration folder, because an absolute XDG path needs no
// HOME. The last argument names each test after its case, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Core, KnownFolders,
    testing::Values(FolderCase{"XdgSet", "/home/op", "/data/op", "/conf/op", "/home/op", "/data/op",
                               "/conf/op"},
                    FolderCase{"XdgUnset", "/home/op", std::nullopt, std::nullopt, "/home/op",
                               "/home/op/.local/share", "/home/op/.config"},
                    FolderCase{"XdgEmpty", "/home/op", "", "", "/home/op", "/home/op/.local/share",
                               "/home/op/.config"},
                    FolderCase{"XdgRelativeIsIgnored", "/home/op", "data", "./conf", "/home/op",
                               "/home/op/.local/share", "/home/op/.config"},
                    FolderCase{"OneXdgSet", "/home/op", std::nullopt, "/conf/op", "/home/op",
                               "/home/op/.local/share", "/conf/op"},
                    FolderCase{"NoHomeButXdg", std::nullopt, "/data/op", "/conf/op", "", "/data/op",
                               "/conf/op"},
                    FolderCase{"NothingKnown", std::nullopt, std::nullopt, std::nullopt, "", "",
                               ""},
                    FolderCase{"RelativeHome", "home/op", std::nullopt, std::nullopt, "", "", ""},
                    FolderCase{"EmptyHome", "", std::nullopt, "/conf/op", "", "", "/conf/op"}),
    [](const testing::TestParamInfo<FolderCase>& p) { return std::string(p.param.name); });

}  // namespace
