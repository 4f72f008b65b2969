// The Linux rule for the settings file: secrets only from a file no group or other permission bit
// is set on (reading or writing), and a saved file of mode 0600 whatever the umask. Pipes and
// devices in place of the file are refused unread.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>

#include "nyra_test_support/special_files.hpp"
#include "settings_files.hpp"

namespace fs = std::filesystem;
using nyra::settings::load_settings;
using nyra::settings::save_settings;
using nyra::settings::Settings;
using nyra::settings::SettingsError;
using nyra::settings::testing::SettingsFiles;
using testing::HasSubstr;
using Kind = SettingsError::Kind;

namespace {

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

struct ModeCase {
    unsigned mode;
    const char* content;
    const char* refusal;  // nullptr: accepted
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << std::oct << c.mode << ' ' << c.content;
}

class SettingsFileMode : public SettingsFiles, public testing::WithParamInterface<ModeCase> {};

TEST_P(SettingsFileMode, AnyBitForGroupOrOthersRefusesSecrets) {
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(write(c.content));
    ASSERT_EQ(::chmod(file_.c_str(), c.mode), 0);
    auto loaded = load();
    if (c.refusal == nullptr) {
        EXPECT_TRUE(loaded.has_value()) << debug(loaded.error());
        return;
    }
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, Kind::InsecureFile);
    EXPECT_EQ(to_string(loaded.error()),
              "The settings file " + file_.string() +
                  " holds secrets but other users may read or change it: " + c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsFileMode,
    testing::Values(ModeCase{0600, R"({"validation_secret": "x"})", nullptr},
                    ModeCase{0400, R"({"validation_secret": "x"})", nullptr},
                    ModeCase{0644, R"({"validation_secret": "x"})",
                             "its mode is 0644; restrict it to mode 0600"},
                    ModeCase{0640, R"({"report_function_key": "x"})",
                             "its mode is 0640; restrict it to mode 0600"},
                    ModeCase{0604, R"({"validation_access_id": "x"})",
                             "its mode is 0604; restrict it to mode 0600"},
                    // Others who may change the file may point the services elsewhere.
                    ModeCase{0620, R"({"crash_dsn": "x"})",
                             "its mode is 0620; restrict it to mode 0600"},
                    ModeCase{0644, R"({"report_base_url": "https://r.example.com"})", nullptr}));

TEST_F(SettingsFiles, SaveMakesAFileOfMode0600WhateverTheUmask) {
    Settings s;
    s.validation_secret = "x";
    const auto old_umask = ::umask(0);
    auto saved = save_settings(file_, s);
    ::umask(old_umask);
    ASSERT_TRUE(saved.has_value()) << debug(saved.error());
    EXPECT_EQ(mode_of(file_), 0600u);
}

TEST_F(SettingsFiles, APipeOrADeviceInPlaceOfTheFileIsAFileErrorNamingIt) {
    using nyra_test_support::NamedPipe;
    const auto zero = dir_ / "zero";
    fs::create_symlink("/dev/zero", zero);
    struct Case {
        const char* name;
        // Puts the case in place of the settings file; a pipe lives as long as the case.
        std::function<std::unique_ptr<NamedPipe>()> make;
    };
    const Case cases[] = {
        {"a named pipe", [&] { return std::make_unique<NamedPipe>(file_); }},
        {"a link to a device",
         [&] {
             fs::create_symlink(zero, file_);
             return nullptr;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file_);
        const auto pipe = c.make();
        auto loaded = load();
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().kind, Kind::FileError);
        EXPECT_EQ(to_string(loaded.error()),
                  "Cannot read the settings file " + file_.string() + ": Not a regular file");
    }
}

}  // namespace
