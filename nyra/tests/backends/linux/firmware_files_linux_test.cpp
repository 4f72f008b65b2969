// Firmware files on Linux: links among the search folders, and a regular file whose read fails.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nyra/firmware/files.hpp"
#include "nyra/firmware/firmware.hpp"
#include "nyra_test_support/loopback.hpp"

namespace {

namespace fw = nyra::firmware;
using K = fw::FirmwareFileError::Kind;

// A link to an image is taken under the link's name (and version); a link to a folder is not.
TEST(FirmwareSearchLinks, ALinkToAFileIsTakenALinkToAFolderIsNot) {
    const nyra_test_support::TempFolder temp("nyra-fw-links");
    const fw::SearchFolders folders{temp.path() / "beside", temp.path() / "local"};
    std::filesystem::create_directories(folders.beside_exe / "nyra-usbc-9_9_9_9.fw");
    std::filesystem::create_directories(folders.local_data);
    const auto file = folders.beside_exe / "nyra-usbc-1_2_3_4.fw";
    std::ofstream(file) << "x";
    std::filesystem::create_symlink(file, folders.local_data / "nyra-usbc-1_2_3_5.fw");
    std::filesystem::create_symlink(folders.beside_exe / "nyra-usbc-9_9_9_9.fw",
                                    folders.local_data / "nyra-usbc-8_0_0.fw");

    std::vector<std::string> names;
    for (const auto& f : fw::find_firmware_files(nyra::device::UnitType::Usbc, folders))
        names.push_back(f.path.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"nyra-usbc-1_2_3_5.fw", "nyra-usbc-1_2_3_4.fw"}));
}

TEST(OpenFirmware, ReadFailureIsAFileError) {
    // A regular file whose first read fails: the process's own memory at address 0 is unmapped.
    if (!std::filesystem::is_regular_file("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
    const auto f = fw::open_firmware("/proc/self/mem");
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, K::FileError);
    EXPECT_EQ(f.error().io, std::error_code(EIO, std::system_category()));
}

}  // namespace
