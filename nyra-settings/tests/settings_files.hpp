#pragma once
// A settings file in a fresh folder, written as a test needs it: readable by its owner only, or
// by every user of the machine too.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "nyra_settings/settings.hpp"
#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/private_files.hpp"

namespace nyra::settings::testing {

enum class Readers { Owner, Everyone };

class SettingsFiles : public ::testing::Test {
  protected:
    void write(const std::string& content, Readers readers = Readers::Owner) const {
        ASSERT_TRUE(nyra_test_support::write_owner_only_file(file_, content));
        if (readers == Readers::Everyone) {
            ASSERT_TRUE(nyra_test_support::let_others_read(file_));
        }
    }

    std::expected<Settings, SettingsError> load(
        std::map<std::string, std::string, std::less<>> env = {}) const {
        return load_settings(file_, environment_from(std::move(env)));
    }

    nyra_test_support::TempFolder folder_{"nyra-settings"};
    std::filesystem::path dir_ = folder_.path();
    std::filesystem::path file_ = dir_ / "settings.json";
};

}  // namespace nyra::settings::testing
