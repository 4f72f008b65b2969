/*
 * Checks that reading a whole file gives its exact bytes, as text and as a byte vector, and that
 * failures come back as a FileError. Most tests put their files into a temporary folder owned by
 * the fixture; two use files under /proc instead and are skipped where those don't exist. The last
 * compares the error's two text forms.
 */
#include "orvik_core/file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "nyra_test_support/loopback.hpp"

namespace fs = std::filesystem;
using orvik_core::FileError;
using orvik_core::read_whole_file;
using orvik_core::read_whole_file_bytes;

namespace {

class ReadWholeFile : public testing::Test {
  protected:
    fs::path write(const std::string& name, const std::string& content) {
        const auto file = folder_.path() / name;
        // Binary mode keeps Windows from turning "\n" into "\r\n". The stream is a temporary,
        // destroyed at the end of this statement, so the content is flushed and the file closed
        // before its path is returned.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    const fs::path& folder() const { return folder_.path(); }

  private:
    nyra_test_support::TempFolder folder_{"orvik-core-file"};
};

// Every byte value (newlines, carriage returns and NULs included), longer than the reader's
// chunk, so that neither text-mode translation nor a lost or repeated chunk goes unseen.
std::string every_byte_over_several_chunks() {
    std::string content;
    // The length is 196625, so the last piece is a short one of 17 bytes. As 7 is odd, every run
    // of 256 bytes holds each value once, and i / 256 shifts the runs against each other: the
    // first starts with 0, the second with 1.
    for (std::size_t i = 0; i < 3 * 64 * 1024 + 17; ++i)
        content.push_back(static_cast<char>((i * 7 + i / 256) % 256));
    return content;
}

TEST_F(ReadWholeFile, ReadsEveryByteAsTextAndAsBytes) {
    // The middle string has its length given, or it would end at the NUL and lose the "x".
    for (const std::string& content :
         {std::string(), std::string("\r\n\0x", 4), every_byte_over_several_chunks()}) {
        SCOPED_TRACE(content.size());
        const auto file = write("content.bin", content);
        const auto text = read_whole_file(file);
        ASSERT_TRUE(text) << debug(text.error());
        EXPECT_EQ(*text, content);
        const auto bytes = read_whole_file_bytes(file);
        ASSERT_TRUE(bytes) << debug(bytes.error());
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);
    }
}

TEST_F(ReadWholeFile, ReadsPseudoFilesWhoseSizeIsUnknown) {
    // The kernel reports size 0 for its files; the reader must read to the end regardless.
    if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc";
    const auto text = read_whole_file("/proc/self/status");
    ASSERT_TRUE(text) << debug(text.error());
    EXPECT_NE(text->find("Name:"), std::string::npos);
}

TEST_F(ReadWholeFile, RefusesWhatIsNotAReadableFile) {
    struct Case {
        std::string label;
        fs::path path;
        // An empty error code: for these kinds the error is compared whole, so the reader must not
        // attach the system's code to them.
        FileError error;
    };
    const std::vector<Case> cases{
        {"Missing", folder() / "missing.json", {FileError::Kind::NotFound, {}}},
        {"MissingFolder", folder() / "no" / "such.json", {FileError::Kind::NotFound, {}}},
        {"Folder", folder(), {FileError::Kind::IsDirectory, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto text = read_whole_file(c.path);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), c.error) << debug(text.error());
        const auto bytes = read_whole_file_bytes(c.path);
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error(), c.error) << debug(bytes.error());
    }
}

TEST_F(ReadWholeFile, AFailingReadCarriesTheOsError) {
    // A file that opens but whose first read fails: the process's memory at offset 0 is unmapped.
    if (!fs::is_regular_file("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
    const auto bytes = read_whole_file_bytes("/proc/self/mem");
    ASSERT_FALSE(bytes);
    // The extra parentheses keep the macro from taking the commas within the braces as separators
    // of its arguments.
    EXPECT_EQ(bytes.error(), (FileError{FileError::Kind::ReadFailed,
                                        std::error_code(EIO, std::system_category())}));
}

TEST(FileError, TextsAndNames) {
    using K = FileError::Kind;
    const FileError io{K::ReadFailed, std::error_code(EIO, std::system_category())};
    EXPECT_EQ(to_string(FileError{K::NotFound, {}}), "File not found");
    EXPECT_EQ(to_string(FileError{K::IsDirectory, {}}), "Is a folder, not a file");
    EXPECT_EQ(to_string(io), "File could not be read: Input/output error (os error 5)");
    // Without a system code the sentence ends early, with no colon or number after it.
    EXPECT_EQ(to_string(FileError{K::ReadFailed, {}}), "File could not be read");
    EXPECT_EQ(debug(FileError{K::NotFound, {}}), "NotFound");
    EXPECT_EQ(debug(FileError{K::IsDirectory, {}}), "IsDirectory");
    EXPECT_EQ(debug(io), R"x(ReadFailed("Input/output error (os error 5)"))x");
}

}  // namespace
