// Owner-only files on Linux: mode 0600 whatever the umask, and who else may get at a file told
// by its mode bits.

#include "orvik_core/owner_only.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "nyra_test_support/loopback.hpp"

namespace fs = std::filesystem;
using orvik_core::OtherAccess;
using orvik_core::OwnerOnlyFiles;

namespace {

// The mask drops the file type and keeps the permission, set-id and sticky bits. If `stat` fails,
// the expectation is recorded and the result is 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

class LinuxOwnerOnly : public testing::Test {
  protected:
    nyra_test_support::TempFolder folder_{"orvik-owner-only"};
    fs::path file_ = folder_.path() / "secret";
};

TEST_F(LinuxOwnerOnly, FilesAreMode0600WhateverTheUmask) {
    // The last mask takes even the owner's write bit: creating with 0600 alone would leave 0600 &
    // ~0277 = 0400.
    for (const mode_t mask : {0000u, 0022u, 0277u}) {
        SCOPED_TRACE(mask);
        // An existing file would keep its mode, so each mask needs a new one.
        fs::remove(file_);
        // The umask belongs to the whole process, so it is put back before the assertion, which
        // may leave the test early.
        const auto old_mask = ::umask(mask);
        const auto written = orvik_core::write_owner_only_file(file_, "x");
        ::umask(old_mask);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(mode_of(file_), 0600u);
    }
}

TEST_F(LinuxOwnerOnly, CreatesOnlyAFileNotThereYet) {
    const OwnerOnlyFiles files;
    ASSERT_TRUE(files.ready());
    const auto fd = files.create_new(file_.c_str());
    ASSERT_NE(fd, OwnerOnlyFiles::kNoFile);
    EXPECT_EQ(::write(static_cast<int>(fd), "first", 5), 5);
    EXPECT_EQ(::close(static_cast<int>(fd)), 0);
    EXPECT_EQ(mode_of(file_), 0600u);

    EXPECT_EQ(files.create_new(file_.c_str()), OwnerOnlyFiles::kNoFile);
    // `errno` is that of the failed creation, so no other call may come between.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(orvik_core::read_whole_file(file_, 100), "first") << "the file there is kept";
}

TEST_F(LinuxOwnerOnly, AnyBitForGroupOrOthersCounts) {
    struct Case {
        unsigned mode;
        OtherAccess others;
    };
    const Case cases[] = {
        {0600, {}},
        {0400, {}},
        {0700, {}},
        {0640, {"group"}},
        {0620, {"group"}},  // may change it
        {0610, {"group"}},
        {0604, {"others"}},
        {0602, {"others"}},
        {0644, {"group", "others"}},
        {0066, {"group", "others"}},
    };
    std::ofstream(file_) << "content";
    for (const auto& c : cases) {
        // Printed in decimal: mode 0640 shows as 416.
        SCOPED_TRACE(std::to_string(c.mode));
        // The added owner read bit lets the test read the file back, so 0066 becomes 0466. Owner
        // bits do not affect the expected result.
        ASSERT_EQ(::chmod(file_.c_str(), c.mode | 0400), 0);
        EXPECT_EQ(orvik_core::others_with_access(file_), c.others);
        const auto read = orvik_core::read_whole_file_with_others(file_, 100);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->others, c.others);
    }
}

}  // namespace
