// The whole-file reader on Windows: byte for byte, limits, and what is not a file on a disk.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "orvik_core/file.hpp"

namespace {

namespace fs = std::filesystem;
using Kind = orvik_core::FileError::Kind;

// Gives each test a folder named after it, so that tests do not find each other's files.
class WindowsFileRead : public ::testing::Test {
  protected:
    void SetUp() override {
        // A folder with a name outside ASCII: paths go to Windows in UTF-16.
        folder_ = fs::temp_directory_path() /
                  fs::path(u8"nyra-\u00e9t\u00e9-" +
                           std::u8string(reinterpret_cast<const char8_t*>(
                               ::testing::UnitTest::GetInstance()->current_test_info()->name())));
        // Clears what an interrupted earlier run may have left.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code does not throw, so a failed cleanup does not fail the
        // test.
        fs::remove_all(folder_, ec);
    }
    fs::path write(const std::string& name, const std::string& content) {
        // Binary mode keeps the stream from writing "\n" as "\r\n", which would change the sizes
        // the limits are tested against.
        std::ofstream(folder_ / name, std::ios::binary) << content;
        return folder_ / name;
    }
    fs::path folder_;
};

TEST_F(WindowsFileRead, ReadsEveryByteWithoutTranslation) {
    const std::string content = "line\r\nnext\n\0\x1a end";
    EXPECT_EQ(orvik_core::read_whole_file(write("a.bin", content), 100), content);
    // An empty file is a success with an empty text, not an error.
    EXPECT_EQ(orvik_core::read_whole_file(write("empty", ""), 100), "");
}

TEST_F(WindowsFileRead, RefusesWhatItMustNotRead) {
    const auto file = write("a.txt", "0123456789");
    struct Case {
        const char* name;
        fs::path path;
        std::uint64_t limit;
        Kind kind;
    };
    // The file has 10 bytes, so a limit of 9 is the nearest that refuses it; the check after the
    // loop reads it with exactly 10.
    const Case cases[] = {
        {"larger than the limit", file, 9, Kind::TooLarge},
        {"a folder", folder_, 100, Kind::IsDirectory},
        {"nothing there", folder_ / "none", 100, Kind::NotFound},
        {"in a folder that is not there", folder_ / "none" / "a.txt", 100, Kind::NotFound},
        {"the null device", "NUL", 100, Kind::NotRegularFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = orvik_core::read_whole_file(c.path, c.limit);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind, c.kind);
    }
    EXPECT_EQ(orvik_core::read_whole_file(file, 10), "0123456789");
}

TEST_F(WindowsFileRead, AFileOpenForWritingElsewhereCanBeRead) {
    const auto file = write("log.txt", "first");
    // Stays open during the read, which on Windows succeeds only if the reader's open shares write
    // access. The writer is closed at the end of the test body, before `TearDown` deletes the
    // folder.
    std::ofstream writer(file, std::ios::binary | std::ios::app);
    writer << " second";
    // Without this " second" could still sit in the stream's buffer, and the reader would see only
    // "first".
    writer.flush();
    EXPECT_EQ(orvik_core::read_whole_file(file, 100), "first second");
}

}  // namespace
