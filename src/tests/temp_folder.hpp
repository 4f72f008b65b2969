/*
 * Gives each object its own directory on disk for as long as it lives, with static helpers that
 * write and read whole files at any path.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "nyra_test_support/portable.hpp"
#include "orvik_core/file.hpp"

namespace nyra_test_gui::testing {

class TempFolder {
  public:
    TempFolder() {
        // The process id keeps test programs running side by side apart; the counter does so for
        // folders within one process.
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("nyra_app_core_" + std::to_string(nyra_test_support::process_id()) + "_" +
                 std::to_string(counter++));
        // Clears what an earlier process with the same id may have left.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    static void write(const std::filesystem::path& file, const std::string& content) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
    }
    static std::string read(const std::filesystem::path& file) {
        return orvik_core::read_whole_file(file, orvik_core::kMiB).value_or("");
    }

  private:
    std::filesystem::path path_;
};

}  // namespace nyra_test_gui::testing
