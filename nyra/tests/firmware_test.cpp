/*
 * Checks how firmware images are found on disk and opened. A search takes a unit type and two
 * folders, picks names with that type's prefix, reads the version out of the name and returns the
 * files of both folders newest first; a folder that fails is logged and does not stop the search.
 * Opening accepts an encrypted container or a plain image, and both then offer a version and two
 * parts through the same calls. The search tests build their files in a temporary folder, while
 * the opening tests read stored fixtures.
 */
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nyra/firmware/files.hpp"
#include "nyra/firmware/firmware.hpp"
#include "nyra_test_support/loopback.hpp"
#include "orvik_core/file.hpp"
#include "orvik_logger/logger.hpp"

namespace {

namespace fw = nyra::firmware;
using K = fw::FirmwareFileError::Kind;
using nyra::device::UnitType;
using orvik_logger::Level;

// An empty name gives the firmware fixture folder itself, which the open test uses as a path that
// is not a file.
std::filesystem::path fixture(std::string_view name) {
    return std::filesystem::path(NYRA_FIXTURE_DIR) / "firmware" / name;
}

// A fixture that cannot be read is recorded as a failure and comes back as an empty vector, so
// callers carry on and may report further mismatches that follow from it.
std::vector<std::uint8_t> read_fixture(std::string_view name) {
    auto bytes = orvik_core::read_whole_file_bytes(fixture(name), orvik_core::kMiB);
    EXPECT_TRUE(bytes) << "fixture " << name << ": " << debug(bytes.error());
    return bytes.value_or(std::vector<std::uint8_t>{});
}

// Turns a result into something the tables can compare: no value for success, otherwise the kind
// of error. The success value is dropped, so one helper serves both file forms.
template <class T>
std::optional<K> error_kind(const std::expected<T, fw::FirmwareFileError>& r) {
    if (r) return std::nullopt;
    return r.error().kind;
}

// ---------------------------------------------------------------------------------------------
// Version texts

TEST(ParseVersionText, ThreeNumbersAndAnOptionalBuild) {
    struct Case {
        std::string_view text;
        // None means that the text is refused. The first three numbers must each be readable and
        // at most 255, or the whole text fails; the fourth is lenient and falls back to 0, so
        // 4294967296, one over the 32-bit limit, still gives a version.
        std::optional<fw::ImageVersion> expected;
    };
    const Case cases[] = {
        {"1_4_2_187", fw::ImageVersion{1, 4, 2, 187}},
        {"1_2_3", fw::ImageVersion{1, 2, 3, 0}},
        {"1_2_3_x", fw::ImageVersion{1, 2, 3, 0}},       // unreadable build reads as 0
        {"1_2_3_", fw::ImageVersion{1, 2, 3, 0}},        // empty build reads as 0
        {"1_2_3_5_beta", fw::ImageVersion{1, 2, 3, 5}},  // parts after the fourth are ignored
        {"1_2_3_5_6", fw::ImageVersion{1, 2, 3, 5}},
        {"255_255_255_4294967295", fw::ImageVersion{255, 255, 255, 4294967295U}},
        {"1_2_3_4294967296", fw::ImageVersion{1, 2, 3, 0}},  // build beyond u32
        {"01_02_03", fw::ImageVersion{1, 2, 3, 0}},
        {"1_2", std::nullopt},
        {"1", std::nullopt},
        {"", std::nullopt},
        {"1_2_x_9", std::nullopt},
        {"256_0_0", std::nullopt},
        {"0_0_256", std::nullopt},
        {"1__3", std::nullopt},
        {"-1_2_3", std::nullopt},
        {"+1_2_3", std::nullopt},
        {" 1_2_3", std::nullopt},
        {"1_2_3.", std::nullopt},  // what a name ending in ".bin" leaves
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fw::parse_version_text(c.text), c.expected);
    }
    // 258 cannot come from the text parser, which stops at 255, but the type holds it: the
    // container fixtures carry it as their third number.
    EXPECT_EQ(fw::debug(fw::ImageVersion{1, 4, 258, 187}), "(1, 4, 258, 187)");
}

// ---------------------------------------------------------------------------------------------
// Finding files

class FirmwareSearch : public ::testing::Test {
  protected:
    // temp_ is declared first, so it is ready when root_ is taken from it. Both search folders are
    // subfolders, which leaves other names under root_ free to stand for missing folders.
    void SetUp() override {
        root_ = temp_.path();
        folders_ = fw::SearchFolders{root_ / "beside", root_ / "local"};
        std::filesystem::create_directories(folders_.beside_exe);
        std::filesystem::create_directories(folders_.local_data);
    }

    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // before its path is returned. One byte is enough, because the search lists files without
    // requiring valid firmware in them.
    static std::filesystem::path touch(const std::filesystem::path& folder, std::string_view name) {
        std::ofstream(folder / name) << "x";
        return folder / name;
    }
    static std::vector<std::string> names(const std::vector<fw::FirmwareFile>& files) {
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.path.filename().string());
        return out;
    }

    nyra_test_support::TempFolder temp_{"nyra-fw-search"};
    std::filesystem::path root_;
    fw::SearchFolders folders_;
};

TEST_F(FirmwareSearch, NewestVersionFirst) {
    const auto v123 = touch(folders_.beside_exe, "nyra-hdmi-1_2_3.fw");
    const auto v1100 = touch(folders_.beside_exe, "nyra-hdmi-1_10_0.fw");
    const auto v1235 = touch(folders_.local_data, "nyra-hdmi-1_2_3_5.fw");

    const auto files = fw::find_firmware_files(UnitType::Hdmi, folders_);

    const std::vector<fw::FirmwareFile> expected = {
        {v1100, {1, 10, 0, 0, 0}},
        {v1235, {1, 2, 3, 5, 0}},
        {v123, {1, 2, 3, 0, 0}},
    };
    EXPECT_EQ(files, expected);
}

TEST_F(FirmwareSearch, EqualVersionsKeepTheExecutablesFolderFirst) {
    // Created in the opposite order to the one expected, so the result cannot come from the order
    // of creation. For equal versions the order of the folders has to survive the sort.
    const auto local = touch(folders_.local_data, "nyra-usbc-2_0_0_7.fw");
    const auto beside = touch(folders_.beside_exe, "nyra-usbc-2_0_0_7.fw");
    touch(folders_.local_data, "nyra-usbc-1_0_0.fw");

    const auto files = fw::find_firmware_files(UnitType::Usbc, folders_);

    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].path, beside);
    EXPECT_EQ(files[1].path, local);
    EXPECT_EQ(files[2].version, (nyra::device::FirmwareVersion{1, 0, 0, 0, 0}));
}

TEST_F(FirmwareSearch, OnlyNamesWithTheKindsPrefixAndAReadableVersion) {
    // Names for three unit types, beside ones that must drop out: no version, too few numbers, an
    // unreadable third number, and an upper-case prefix, which does not match even though 9_0_0
    // would be the newest.
    for (const char* name : {"nyra-hdmi-1_0_0.fw", "nyra-mdp-2_0_0.fw", "nyra-usbc-3_0_0.fw",
                             "readme.txt", "nyra-hdmi-.fw", "nyra-hdmi-1_2.fw",
                             "nyra-hdmi-1_2_x_9.fw", "nyra-hdmi-1_2_3_x.fw", "NYRA-HDMI-9_0_0.fw"})
        touch(folders_.beside_exe, name);

    struct Case {
        UnitType kind;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {UnitType::Hdmi, {"nyra-hdmi-1_2_3_x.fw", "nyra-hdmi-1_0_0.fw"}},
        {UnitType::MiniDisplayPort, {"nyra-mdp-2_0_0.fw"}},
        {UnitType::Usbc, {"nyra-usbc-3_0_0.fw"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nyra::device::debug(c.kind));
        EXPECT_EQ(names(fw::find_firmware_files(c.kind, folders_)), c.expected);
    }

    // Started after the loop so that it records a single search; otherwise the warnings counted
    // below would include those of the earlier searches.
    orvik_logger::ScopedCapture capture;
    fw::find_firmware_files(UnitType::Hdmi, folders_);
    const auto mdp = (folders_.beside_exe / "nyra-mdp-2_0_0.fw").string();
    EXPECT_TRUE(capture.contains("nyra::firmware", Level::Debug, "Skipping " + mdp + " fw file"));
    // VALID is logged for 1_2_x_9 although the search leaves that file out, so the line vouches
    // for the shape of the name and not for the version.
    EXPECT_TRUE(capture.contains(
        "nyra::firmware", Level::Trace,
        "VALID(1_2_x_9): " + (folders_.beside_exe / "nyra-hdmi-1_2_x_9.fw").string()));
    EXPECT_TRUE(capture.contains("nyra::firmware", Level::Trace,
                                 "Searching " + folders_.beside_exe.string()));
    int parse_warnings = 0;
    for (const auto& line : capture.lines())
        if (line.level == Level::Warn && line.message == "Failed to parse version of fw file")
            ++parse_warnings;
    EXPECT_EQ(parse_warnings, 2);  // 1_2 and 1_2_x_9; the too-short name is skipped silently
}

TEST_F(FirmwareSearch, OnlyRegularFilesAreTaken) {
    // A folder named like the newest image must neither be listed nor hide the real file.
    std::filesystem::create_directories(folders_.beside_exe / "nyra-usbc-9_9_9_9.fw");
    touch(folders_.beside_exe, "nyra-usbc-1_2_3_4.fw");

    orvik_logger::ScopedCapture capture;
    const auto files = fw::find_firmware_files(UnitType::Usbc, folders_);

    EXPECT_EQ(names(files), (std::vector<std::string>{"nyra-usbc-1_2_3_4.fw"}));
    EXPECT_TRUE(capture.contains("nyra::firmware", Level::Debug,
                                 "Skipping " +
                                     (folders_.beside_exe / "nyra-usbc-9_9_9_9.fw").string() +
                                     ": not a regular file"));
}

TEST_F(FirmwareSearch, FoldersThatCannotBeListedAreWarningsOnly) {
    const auto present = touch(folders_.local_data, "nyra-mdp-1_0_0.fw");
    fw::SearchFolders folders = folders_;
    folders.beside_exe = root_ / "absent";

    orvik_logger::ScopedCapture capture;
    const auto files = fw::find_firmware_files(UnitType::MiniDisplayPort, folders);

    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, present);
    EXPECT_TRUE(capture.contains(
        "nyra::firmware", Level::Warn,
        "Failed to find FW files alongside exe: No such file or directory (os error 2)"));

    // With both folders missing the caller gets an empty list, not an error. The result alone does
    // not tell missing folders from folders without a match; the warnings do.
    folders.local_data = root_ / "also-absent";
    orvik_logger::ScopedCapture second;
    EXPECT_TRUE(fw::find_firmware_files(UnitType::MiniDisplayPort, folders).empty());
    EXPECT_TRUE(second.contains(
        "nyra::firmware", Level::Warn,
        "Failed to find FW files in local data dir: No such file or directory (os error 2)"));
}

TEST_F(FirmwareSearch, UnknownUnitFindsNothing) {
    touch(folders_.beside_exe, "nyra-hdmi-1_0_0.fw");

    // The single-folder search returns the error, while the combined search turns it into a
    // warning per folder and an empty list. The folder holds a well-formed HDMI name, so the
    // refusal comes from the unit type and not from a lack of files.
    const auto direct = fw::search_folder(UnitType::Unknown, folders_.beside_exe);
    ASSERT_FALSE(direct);
    EXPECT_EQ(fw::to_string(direct.error()), "No firmware found, unknown nyra unit");

    orvik_logger::ScopedCapture capture;
    EXPECT_TRUE(fw::find_firmware_files(UnitType::Unknown, folders_).empty());
    EXPECT_TRUE(capture.contains(
        "nyra::firmware", Level::Warn,
        "Failed to find FW files alongside exe: No firmware found, unknown nyra unit"));
    EXPECT_TRUE(capture.contains(
        "nyra::firmware", Level::Warn,
        "Failed to find FW files in local data dir: No firmware found, unknown nyra unit"));
}

TEST(SearchFolders, BesideTheExecutableThenLocalDataWithRelativeFallbacks) {
    const auto known = fw::search_folders("/opt/nyra/bin/nyra-integrity", "/home/op/.local/share");
    EXPECT_EQ(known.beside_exe, std::filesystem::path("/opt/nyra/bin/resources/firmware"));
    EXPECT_EQ(known.local_data, std::filesystem::path("/home/op/.local/share/Marovane/firmware"));

    // Empty inputs leave relative paths, which resolve against the working directory of the
    // process.
    const auto unknown = fw::search_folders({}, {});
    EXPECT_EQ(unknown.beside_exe, std::filesystem::path("resources/firmware"));
    EXPECT_EQ(unknown.local_data, std::filesystem::path("Marovane/firmware"));
}

TEST(FirmwareFile, DebugFormNamesPathAndVersion) {
    const fw::FirmwareFile f{"fw/nyra-hdmi-1_4_2_187.fw", {1, 4, 2, 187, 0}};
    EXPECT_EQ(fw::debug(f),
              "FirmwareFile { path: \"fw/nyra-hdmi-1_4_2_187.fw\", version: FirmwareVersion { "
              "major: 1, minor: 4, revision: 2, build: 187, git_sha1: 0 } }");
}

// ---------------------------------------------------------------------------------------------
// File forms

TEST(Crc32, StandardCheckValues) {
    // The expected value is the well-known CRC-32 check value for these nine digits, so it pins
    // the polynomial, bit order, start value and final inversion at once.
    const std::string text = "123456789";
    EXPECT_EQ(fw::crc32(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
              0xCBF43926u);
    // With no input the start value and the final inversion cancel out, which leaves 0.
    EXPECT_EQ(fw::crc32({}), 0u);
}

// Container fixtures: what the container check says, and what open_firmware makes of them.
TEST(ContainerForm, EveryFixtureCheckedAndOpened) {
    struct Case {
        std::string_view file;
        std::optional<K> container_error;  // none: a valid container
    };
    const Case cases[] = {
        {"container-valid.fw", std::nullopt},
        {"container-odd-length.fw", std::nullopt},
        {"container-min-payload.fw", std::nullopt},
        {"container-short-payload.fw", K::InvalidFileLength},
        {"container-bad-magic.fw", K::InvalidFileMagic},
        {"container-bad-crc.fw", K::InvalidFileCrc},
        {"container-bad-length.fw", K::InvalidFileLength},
        {"container-short-header.fw", K::InvalidFileLength},
        {"empty.fw", K::InvalidFileMagic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto bytes = read_fixture(c.file);
        const auto checked = fw::check_container(bytes);
        EXPECT_EQ(error_kind(checked), c.container_error);

        // A refused container is not a plain file either, so the caller only sees the format.
        const auto opened = fw::open_firmware(fixture(c.file));
        if (c.container_error) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().kind, K::InvalidFileFormat);
        } else {
            ASSERT_TRUE(opened) << fw::debug(opened.error());
            EXPECT_TRUE(opened->is_encrypted());
        }
    }
}

// An empty file fails here on its length, where the container check names the magic. Opening again
// folds the refusals into InvalidFileFormat, even a version mismatch, so the exact kind has to
// come from check_plain.
TEST(PlainForm, EveryFixtureCheckedAndOpened) {
    struct Case {
        std::string_view file;
        std::optional<K> plain_error;  // none: a valid plain file
    };
    const Case cases[] = {
        {"plain-valid.fw", std::nullopt},
        {"plain-version-mismatch.fw", K::InvalidFirmwareVersion},
        {"plain-truncated.fw", K::InvalidFileLength},
        {"plain-fields-cut.fw", K::InvalidFileLength},
        {"plain-length-too-small.fw", K::InvalidFileLength},
        {"empty.fw", K::InvalidFileLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto bytes = read_fixture(c.file);
        const auto checked = fw::check_plain(bytes);
        EXPECT_EQ(error_kind(checked), c.plain_error);

        const auto opened = fw::open_firmware(fixture(c.file));
        if (c.plain_error) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().kind, K::InvalidFileFormat);
        } else {
            ASSERT_TRUE(opened) << fw::debug(opened.error());
            EXPECT_FALSE(opened->is_encrypted());
        }
    }
}

TEST(FirmwareParts, VersionAndPartsOfEachValidForm) {
    struct Span {
        std::size_t offset;
        std::size_t size;
    };
    struct Case {
        std::string_view file;
        bool encrypted;
        fw::ImageVersion version;
        Span first;
        Span second;
    };
    // In container-valid.fw the payload is 1000 bytes, so the split is at 500: the first part runs
    // from 32 to 500 (468 bytes) and the second to 1032 (532). An odd 1001 also splits at 500, and
    // the extra byte goes to the second part. With 64 bytes the split falls on 32, right behind
    // the header, and the first part is empty; a smaller payload would put it inside the header.
    const Case cases[] = {
        // Split at the absolute offset L/2: the second part is 64 bytes longer than the first.
        {"container-valid.fw", true, {1, 4, 258, 187}, {32, 468}, {500, 532}},
        {"container-odd-length.fw", true, {1, 4, 258, 187}, {32, 468}, {500, 533}},
        {"container-min-payload.fw", true, {1, 4, 258, 187}, {32, 0}, {32, 64}},
        // Image 1 and image 2; the boot image and the trailing bytes belong to neither.
        {"plain-valid.fw", false, {1, 4, 2, 187}, {256, 300}, {556, 320}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto f = fw::open_firmware(fixture(c.file));
        ASSERT_TRUE(f) << fw::debug(f.error());
        EXPECT_EQ(f->is_encrypted(), c.encrypted);
        EXPECT_EQ(f->version(), c.version);
        EXPECT_EQ(f->bytes().size(), read_fixture(c.file).size());
        EXPECT_TRUE(std::ranges::equal(f->bytes(), read_fixture(c.file)));
        // The parts are views into the buffer held by f, which is what makes these pointer
        // differences valid; they must not outlive f.
        const auto* base = f->bytes().data();
        EXPECT_EQ(static_cast<std::size_t>(f->first_part().data() - base), c.first.offset);
        EXPECT_EQ(f->first_part().size(), c.first.size);
        EXPECT_EQ(static_cast<std::size_t>(f->second_part().data() - base), c.second.offset);
        EXPECT_EQ(f->second_part().size(), c.second.size);
    }
}

TEST(ContainerForm, HeaderFieldsAreCarriedUnchanged) {
    const auto bytes = read_fixture("container-valid.fw");
    const auto c = fw::EncryptedFirmware::try_from(bytes);
    ASSERT_TRUE(c);
    const auto& h = c->header();
    EXPECT_EQ(std::string(h.target_tag.begin(), h.target_tag.end()), "hdmi");
    EXPECT_EQ(h.word_8, 0x01020304u);
    EXPECT_EQ(h.word_28, 0xA5A5A5A5u);
    EXPECT_EQ(h.payload_length, 1000u);
    // The stored checksum covers the payload alone; the 32 header bytes, the checksum field among
    // them, stay outside it.
    EXPECT_EQ(h.crc, fw::crc32(std::span(bytes).subspan(32)));
}

TEST(PlainForm, ImagesFollowOneAnotherWithTheirFields) {
    const auto p = fw::DecryptedFirmware::try_from(read_fixture("plain-valid.fw"));
    ASSERT_TRUE(p);
    const auto& l = p->layout();
    EXPECT_EQ(l.boot.start, 0u);
    EXPECT_EQ(l.boot.length, 256u);
    EXPECT_EQ(l.boot.version, (fw::ImageVersion{0, 9, 0, 1}));
    EXPECT_EQ(l.boot.target_name, "boot");
    // Each image starts where the one before it ends: 0 + 256 = 256, and 256 + 300 = 556.
    EXPECT_EQ(l.image1.start, 256u);
    EXPECT_EQ(l.image2.start, 556u);
    EXPECT_EQ(l.image2.target_name, "nyra-hdmi");
    const std::array<std::uint32_t, 8> header{0x1000, 0x1001, 0x1002, 0x1003,
                                              0x1004, 0x1005, 0x1006, 0x1007};
    EXPECT_EQ(l.image1.header, header);
}

TEST(PlainForm, TheTryIsTraced) {
    orvik_logger::ScopedCapture capture;
    ASSERT_TRUE(fw::open_firmware(fixture("plain-valid.fw")));
    const std::string target = "nyra::firmware::decrypted";
    // 876 is the end of the second image, 556 + 320. The file has 892 bytes, so 16 bytes follow
    // the last image and are accepted.
    for (const char* line : {"try_from: DecryptedFirmware", "img1_start: 256", "img2_start: 556",
                             "_end: 876", "bytes.len(): 892"})
        EXPECT_TRUE(capture.contains(target, Level::Trace, line)) << line;
}

TEST(OpenFirmware, PathsThatAreNotFilesAreNotFound) {
    // The second path is a folder, yet it is reported like a missing file and not as
    // NotRegularFile.
    for (const auto& path : {fixture("no-such-file.fw"), fixture("")}) {
        SCOPED_TRACE(path.string());
        const auto f = fw::open_firmware(path);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().kind, K::InputFileNotFound);
    }
}

TEST(FirmwareFileError, DebugFormsAreTheVariantNames) {
    const std::pair<K, std::string_view> names[] = {
        {K::InputFileNotFound, "InputFileNotFound"},
        {K::InvalidFileExtension, "InvalidFileExtension"},
        {K::InvalidChecksum, "InvalidChecksum"},
        {K::UnknownUnitType, "UnknownUnitType"},
        {K::InvalidFileFormat, "InvalidFileFormat"},
        {K::InvalidFileMagic, "InvalidFileMagic"},
        {K::InvalidFileLength, "InvalidFileLength"},
        {K::InvalidFileCrc, "InvalidFileCrc"},
        {K::InvalidFirmwareVersion, "InvalidFirmwareVersion"},
        {K::NotRegularFile, "NotRegularFile"},
        {K::FileTooLarge, "FileTooLarge"},
    };
    for (const auto& [kind, name] : names)
        EXPECT_EQ(fw::debug(fw::FirmwareFileError::of(kind)), name);
    // The system's own text for its error, with the number.
    const std::error_code not_found(2, std::system_category());
    // The expected text comes from the same helper that is checked for its suffix, so the test
    // does not depend on the system's wording, just on the number and the text placed around it.
    const auto io = fw::FirmwareFileError::file_error(not_found);
    const std::string text = orvik_core::os_error_text(not_found);
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
    EXPECT_EQ(fw::debug(io), "FileError(\"" + text + "\")");
    EXPECT_EQ(fw::to_string(io), "Firmware file could not be read: " + text);
    // The limit is the largest container: a 32-byte header and a payload of 2^32 - 1 bytes.
    EXPECT_EQ(fw::to_string(fw::FirmwareFileError::of(K::FileTooLarge)),
              "Firmware file is larger than 4294967327 bytes");
}

}  // namespace
