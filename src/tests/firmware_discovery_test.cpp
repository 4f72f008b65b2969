/*
 * Checks how firmware images are found in a resource folder, how their versions are read from the
 * file names, and how the chosen image of each kind reaches the cache under a fixed name. The
 * fixture gives each test its own folder tree with "firmware" as the source and "cache" as the
 * destination. Most tests write small files there, run discover once, and compare the returned
 * versions, the cached content and the captured log. Failures such as an absent folder, a blocked
 * copy or a folder that cannot be listed must end in log lines and default or name-derived
 * versions.
 */
#include "firmware_discovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvik_core/file.hpp"
#include "orvik_logger/logger.hpp"

namespace fd = nyra_test_gui::firmware_discovery;
namespace fs = std::filesystem;
using orvik_logger::Level;

TEST(FirmwareVersionFromFileName, Cases) {
    struct Case {
        const char* name;
        fd::FileVersion expected;
    };
    // The table shows two different fallbacks: a piece that is missing reads as 3, and one that is
    // present but is not a number from 0 to 255 reads as 4. So "1_2" gives 1, 2, 3, 3 and
    // "1_x_0_300" gives 1, 4, 0, 4. In "1_2_3_4_5" the final 4 is such a fallback and not the
    // digit from the name.
    const Case cases[] = {
        {"nyra-hdmi-1_4_0_12.fw", {1, 4, 0, 12}},
        {"nyra-hdmi-1_2.fw", {1, 2, 3, 3}},
        {"nyra-hdmi-1_x_0_300.fw", {1, 4, 0, 4}},
        {"nyra-usbc-1_0_0_9.fw", {1, 0, 0, 9}},
        {"nyra-mdp-255_0_256_7.fw", {255, 0, 4, 7}},
        {"nyra-mdp-1_2_3_4_5.fw", {1, 2, 3, 4}},       // fourth piece "4_5" does not parse
        {"nyra-mdp-.fw", {4, 3, 3, 3}},                // one empty piece
        {"1_2_3_4", {1, 2, 3, 4}},                     // no dash: the whole name
        {"nyra-mdp-1__3_4.fw", {1, 4, 3, 4}},          // empty piece in the middle
        {"nyra-mdp-+1_-2_3_4.fw", {2, 3, 4, 3}},       // last dash wins: "2_3_4" after it
        {"nyra-mdp-01_002_3_4.tar.fw", {1, 2, 3, 4}},  // leading zeros, cut at first dot
    };
    for (const auto& c : cases) EXPECT_EQ(fd::version_from_file_name(c.name), c.expected) << c.name;
}

class FirmwareDiscovery : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("nyra-fw-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same name may have left, since a stray image
        // would change which file matches first.
        fs::remove_all(root);
        fs::create_directories(root / "firmware");
        fs::create_directories(root / "cache");
    }
    void TearDown() override { fs::remove_all(root); }
    void write(const std::string& name, const std::string& content) {
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before discover runs.
        std::ofstream(root / "firmware" / name, std::ios::binary) << content;
    }
    static std::string read(const fs::path& p) {
        // A file that is absent or cannot be read gives an empty string, so the tests write
        // non-empty content to tell a real copy from a failed read.
        return orvik_core::read_whole_file(p, orvik_core::kMiB).value_or("");
    }
    fs::path root;
};

TEST_F(FirmwareDiscovery, FirstMatchInPathOrderIsCopiedAndItsVersionUsed) {
    // Written before the older one, so that creation order cannot produce the expected result. By
    // path "1_0_0_9" sorts before "1_2_0_1", and the first match wins even though its version is
    // lower.
    write("nyra-usbc-1_2_0_1.fw", "newer");
    write("nyra-usbc-1_0_0_9.fw", "older");
    write("nyra-hdmi-1_4_0_12.fw", "hdmi");
    // Two near misses: the right name with another extension, and a kind that merely begins with
    // "mdp". Neither may count, which is why mdp stays at zeros below.
    write("nyra-hdmi-1_4_0_12.bin", "not firmware");
    write("nyra-mdpx-9_9_9_9.fw", "other kind prefix");
    orvik_logger::ScopedCapture capture;

    const auto v = fd::discover(root / "firmware", root / "cache");

    EXPECT_EQ(v.usbc, (fd::FileVersion{1, 0, 0, 9}));
    EXPECT_EQ(v.hdmi, (fd::FileVersion{1, 4, 0, 12}));
    EXPECT_EQ(v.mdp, (fd::FileVersion{0, 0, 0, 0}));
    EXPECT_EQ(read(root / "cache" / "nyra-usbc.fw"), "older");
    EXPECT_EQ(read(root / "cache" / "nyra-hdmi.fw"), "hdmi");
    EXPECT_FALSE(fs::exists(root / "cache" / "nyra-mdp.fw"));
    EXPECT_TRUE(
        capture.contains("nyra_test_gui", Level::Warn,
                         "Firmware file with name \"mdp\" was not found in resource folder."));
    EXPECT_TRUE(capture.contains("nyra_test_gui", Level::Info,
                                 "Copying " +
                                     (root / "firmware" / "nyra-usbc-1_0_0_9.fw").string() +
                                     " to " + (root / "cache" / "nyra-usbc.fw").string()));
    EXPECT_TRUE(capture.contains("nyra_test_gui", Level::Info,
                                 "FirmwareVersions { hdmi: (1, 4, 0, 12), mdp: (0, 0, 0, 0), usbc: "
                                 "(1, 0, 0, 9) }"));
}

TEST_F(FirmwareDiscovery, AnEarlierStartsCopyIsReplacedWithNothingLeftBeside) {
    std::ofstream(root / "cache" / "nyra-usbc.fw", std::ios::binary) << "image of an earlier start";
    write("nyra-usbc-1_2_0_1.fw", "this start's image");
    orvik_logger::ScopedCapture capture;

    const auto v = fd::discover(root / "firmware", root / "cache");

    EXPECT_EQ(v.usbc, (fd::FileVersion{1, 2, 0, 1}));
    EXPECT_EQ(read(root / "cache" / "nyra-usbc.fw"), "this start's image");
    EXPECT_TRUE(capture.contains("nyra_test_gui", Level::Info,
                                 "Copying " +
                                     (root / "firmware" / "nyra-usbc-1_2_0_1.fw").string() +
                                     " to " + (root / "cache" / "nyra-usbc.fw").string()));
    std::vector<std::string> cached;
    for (const auto& entry : fs::directory_iterator(root / "cache"))
        cached.push_back(entry.path().filename().string());
    // A replacement made through a second file must not leave that file behind. With one name
    // expected, the order of the directory listing does not matter.
    EXPECT_EQ(cached, std::vector<std::string>{"nyra-usbc.fw"});
}

TEST_F(FirmwareDiscovery, CopyFailureIsLoggedAndVersionStillTaken) {
    write("nyra-hdmi-2_1_0_3.fw", "image");
    // The destination is a folder, so the copy over it fails.
    fs::create_directories(root / "cache" / "nyra-hdmi.fw");
    orvik_logger::ScopedCapture capture;

    const auto v = fd::discover(root / "firmware", root / "cache");

    // The version comes from the name of the source file, so it is known even though the cache
    // never received the image.
    EXPECT_EQ(v.hdmi, (fd::FileVersion{2, 1, 0, 3}));
    bool logged = false;
    // Only the start of the message is compared, because the reason after the colon comes from the
    // system and its wording varies.
    for (const auto& line : capture.lines())
        logged |=
            line.level == Level::Error &&
            line.message.starts_with("Failed to copy new firmware from " +
                                     (root / "firmware" / "nyra-hdmi-2_1_0_3.fw").string() +
                                     " to " + (root / "cache" / "nyra-hdmi.fw").string() + ": ");
    EXPECT_TRUE(logged);
    // The new file made for the copy does not stay.
    std::vector<std::string> cached;
    for (const auto& entry : fs::directory_iterator(root / "cache"))
        cached.push_back(entry.path().filename().string());
    EXPECT_EQ(cached, std::vector<std::string>{"nyra-hdmi.fw"});
}

TEST_F(FirmwareDiscovery, MissingFolderFindsNothing) {
    orvik_logger::ScopedCapture capture;
    const auto v = fd::discover(root / "absent", root / "cache");
    // An absent folder gives the same result as one without images: default versions and a
    // warning, not an exception.
    EXPECT_EQ(v, fd::FirmwareVersions{});
    EXPECT_TRUE(
        capture.contains("nyra_test_gui", Level::Warn,
                         "Firmware file with name \"hdmi\" was not found in resource folder."));
}

TEST_F(FirmwareDiscovery, FolderNamedLikeAnImageIsSkipped) {
    // Sorts before the real image; it must neither be taken nor hide the file after it.
    fs::create_directories(root / "firmware" / "nyra-usbc-1_2_3_4.fw");
    write("nyra-usbc-1_2_3_5.fw", "image");

    const auto v = fd::discover(root / "firmware", root / "cache");

    EXPECT_EQ(v.usbc, (fd::FileVersion{1, 2, 3, 5}));
    EXPECT_EQ(read(root / "cache" / "nyra-usbc.fw"), "image");
    // The listing itself already leaves the folder out, so other callers of matching_files do not
    // get it either.
    EXPECT_EQ(fd::matching_files(root / "firmware", "usbc"),
              (std::vector<fs::path>{root / "firmware" / "nyra-usbc-1_2_3_5.fw"}));
}

TEST_F(FirmwareDiscovery, FolderThatCannotBeListedFindsNothingWithAWarning) {
    write("plain-file", "x");
    struct Case {
        const char* name;
        fs::path folder;
    };
    std::vector<Case> cases = {
        {"parent is a regular file", root / "firmware" / "plain-file" / "firmware"},
        {"a regular file", root / "firmware" / "plain-file"},
    };
    // Where the C++ library makes symbolic links (not on Windows).
    std::error_code a, b;
    // The target comes first and need not exist yet: loop-b is made pointing to loop-a, and the
    // next line closes the circle.
    fs::create_directory_symlink(root / "loop-a", root / "loop-b", a);
    fs::create_directory_symlink(root / "loop-b", root / "loop-a", b);
    if (!a && !b) cases.push_back({"symbolic link loop", root / "loop-a"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvik_logger::ScopedCapture capture;
        fd::FirmwareVersions v;
        // The result is declared outside the macro so that it can still be compared after the
        // call.
        EXPECT_NO_THROW(v = fd::discover(c.folder, root / "cache"));
        EXPECT_EQ(v, fd::FirmwareVersions{});
        bool warned = false;
        for (const auto& line : capture.lines())
            warned |= line.level == Level::Warn &&
                      line.message.starts_with("Cannot list the firmware folder " +
                                               c.folder.string() + ": ");
        EXPECT_TRUE(warned);
    }
}
