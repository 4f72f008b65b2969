// The Windows rule for the settings file: secrets only from a file whose DACL lets no one but its
// owner (and SYSTEM and the Administrators group, who may take any file) read or change it. Which
// DACLs count is tested with orvik-core's owner-only files; here, what the refusal tells the
// operator.

#include <gtest/gtest.h>

#include "settings_files.hpp"

using nyra::settings::SettingsError;
using nyra::settings::testing::Readers;
using nyra::settings::testing::SettingsFiles;

namespace {

TEST_F(SettingsFiles, TheRefusalNamesTheAccountsTheDaclLetsIn) {
    // Everyone may read: the one other account Wine's permissions can show.
    ASSERT_NO_FATAL_FAILURE(write(R"({"validation_secret": "x"})", Readers::Everyone));
    const auto loaded = load();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, SettingsError::Kind::InsecureFile);
    EXPECT_EQ(to_string(loaded.error()),
              "The settings file " + file_.string() +
                  " holds secrets but other users may read or change it: its permissions let "
                  "Everyone read or change it; let only its owner read it");
}

}  // namespace
