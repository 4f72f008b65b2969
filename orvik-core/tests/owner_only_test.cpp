// Files for their owner alone: written whole through a temporary file that is the owner's from the
// start, and who else may get at a file, told from the file itself. Whether others may read a
// file is checked with the test helpers' own reading of the permissions.

#include "orvik_core/owner_only.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/private_files.hpp"

namespace orvik_core {
// Failed expectations show the error's debug form.
inline void PrintTo(const FileError& e, std::ostream* os) {
    *os << debug(e);
}
}  // namespace orvik_core

namespace fs = std::filesystem;
using orvik_core::FileError;
using orvik_core::OtherAccess;
using testing::HasSubstr;
using testing::StartsWith;
using K = FileError::Kind;

namespace {

class OwnerOnlyFile : public testing::Test {
  protected:
    std::vector<std::string> names_in_folder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.path()))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
    // A file that everyone may read, as one copied in place by hand would be.
    void put_readable_file(const std::string& content) const {
        ASSERT_TRUE(nyra_test_support::write_owner_only_file(file_, content));
        ASSERT_TRUE(nyra_test_support::let_others_read(file_));
        ASSERT_EQ(nyra_test_support::others_may_read(file_), true);
    }

    nyra_test_support::TempFolder folder_{"orvik-owner-only"};
    fs::path file_ = folder_.path() / "secret.json";
};

TEST_F(OwnerOnlyFile, IsWrittenWholeForItsOwnerAlone) {
    // Line ends, a NUL and bytes above 0x7F go to the file unchanged.
    const std::string content("{\"key\": \"v\"}\r\n\n\0\x1a\xff end", 22);
    const auto written = orvik_core::write_owner_only_file(file_, content);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(orvik_core::read_whole_file(file_, orvik_core::kMiB), content);
    EXPECT_EQ(nyra_test_support::others_may_read(file_), false);
    EXPECT_EQ(orvik_core::others_with_access(file_), OtherAccess{});
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"secret.json"})
        << "no temporary file is left behind";
}

TEST_F(OwnerOnlyFile, ReplacesAFileOthersMayReadWithOneTheyMayNot) {
    ASSERT_NO_FATAL_FAILURE(put_readable_file("old content, longer than the new one"));
    ASSERT_TRUE(orvik_core::write_owner_only_file(file_, "new"));
    EXPECT_EQ(orvik_core::read_whole_file(file_, orvik_core::kMiB), "new");
    EXPECT_EQ(nyra_test_support::others_may_read(file_), false);
    EXPECT_EQ(orvik_core::others_with_access(file_), OtherAccess{});
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"secret.json"});
}

TEST_F(OwnerOnlyFile, AFailedStepLeavesNothingBehindAndSaysWhichAndWhy) {
    // A folder in the file's place cannot be replaced by the renaming.
    fs::create_directories(folder_.path() / "taken" / "inside");
    struct Case {
        const char* name;
        fs::path file;
        std::string start;  // the text's start: the step and the temporary file
    };
    const Case cases[] = {
        {"no such folder", folder_.path() / "none" / "s.json",
         "cannot create " + (folder_.path() / "none" / "s.json").string() + "."},
        {"a folder in the way", folder_.path() / "taken",
         "cannot rename " + (folder_.path() / "taken").string() + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = names_in_folder();
        const auto written = orvik_core::write_owner_only_file(c.file, "x");
        ASSERT_FALSE(written);
        EXPECT_THAT(written.error(), StartsWith(c.start));
        EXPECT_THAT(written.error(), HasSubstr(".tmp"));
        EXPECT_THAT(written.error(), HasSubstr("(os error ")) << "the system's reason";
        EXPECT_EQ(names_in_folder(), before);
    }
    EXPECT_TRUE(fs::is_directory(folder_.path() / "taken" / "inside"));
}

TEST_F(OwnerOnlyFile, WhoElseMayGetAtItIsReadWithTheContent) {
    ASSERT_TRUE(orvik_core::write_owner_only_file(file_, "mine"));
    auto read = orvik_core::read_whole_file_with_others(file_, 4);
    ASSERT_TRUE(read) << debug(read.error());
    EXPECT_EQ(read->content, "mine");
    EXPECT_EQ(read->others, OtherAccess{});

    ASSERT_NO_FATAL_FAILURE(put_readable_file("everyone's"));
    read = orvik_core::read_whole_file_with_others(file_, 100);
    ASSERT_TRUE(read) << debug(read.error());
    EXPECT_EQ(read->content, "everyone's");
    EXPECT_NE(read->others, OtherAccess{});
    EXPECT_EQ(orvik_core::others_with_access(file_), read->others);
}

TEST_F(OwnerOnlyFile, IsRefusedAsTheWholeFileReaderRefuses) {
    ASSERT_TRUE(orvik_core::write_owner_only_file(file_, "0123456789"));
    struct Case {
        const char* name;
        fs::path file;
        std::uint64_t limit;
        K kind;
    };
    const Case cases[] = {
        {"larger than the limit", file_, 9, K::TooLarge},
        {"a folder", folder_.path(), 100, K::IsDirectory},
        {"nothing there", folder_.path() / "none", 100, K::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = orvik_core::read_whole_file_with_others(c.file, c.limit);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, c.kind);
    }
    EXPECT_EQ(orvik_core::others_with_access(folder_.path() / "none").error().kind, K::NotFound);
}

}  // namespace
