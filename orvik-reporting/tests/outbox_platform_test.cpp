// What the outbox asks of the platform: entry files written whole under their final name, and a
// sender's lock that a second holder cannot take.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "nyra_test_support/loopback.hpp"
#include "orvik_core/file.hpp"
#include "outbox/platform.hpp"

namespace orvik_reporting::outbox::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

class OutboxPlatform : public ::testing::Test {
  protected:
    fs::path file(const char* name) const { return folder_.path() / name; }
    std::string read(const fs::path& path) const {
        const auto text = orvik_core::read_whole_file(path, orvik_core::kMiB);
        EXPECT_TRUE(text.has_value()) << path.string();
        return text.value_or("");
    }

    nyra_test_support::TempFolder folder_{"nyra-outbox-platform"};
};

TEST_F(OutboxPlatform, WritesTheBytesAsGivenAndReplacesTheOldFile) {
    ASSERT_FALSE(folder_.path().empty());
    // Line ends, a NUL and bytes above 0x7F stay as they are: the file is no text file to the
    // system.
    const std::string first("line\r\nnext\nzero\0byte \xC3\x9C\xFF", 25);
    ASSERT_TRUE(write_private_file(file("entry.json"), first));
    EXPECT_EQ(read(file("entry.json")), first);

    ASSERT_TRUE(write_private_file(file("entry.json"), "second"));
    EXPECT_EQ(read(file("entry.json")), "second");
    ASSERT_TRUE(write_private_file(file("empty.json"), ""));
    EXPECT_EQ(read(file("empty.json")), "");
    // Nothing but the final names is left.
    auto names = names_in(folder_.path());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"empty.json", "entry.json"}));
}

TEST_F(OutboxPlatform, AFolderThatIsNotThereIsAnErrorThatSaysWhichFile) {
    const auto written = write_private_file(file("missing") / "entry.json", "x");
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().starts_with("cannot create ")) << written.error();
    EXPECT_NE(written.error().find("entry.json"), std::string::npos) << written.error();
    EXPECT_TRUE(names_in(folder_.path()).empty());
}

TEST_F(OutboxPlatform, TheLockHasOneHolderUntilReleased) {
    const auto lock_file = file("sending.lock");
    const auto first = try_lock_file(lock_file);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    // A second handle, as another process opens it, finds the lock taken.
    const auto second = try_lock_file(lock_file);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), std::errc::resource_unavailable_try_again)
        << second.error().message();

    unlock_file(*first);
    const auto third = try_lock_file(lock_file);
    ASSERT_TRUE(third.has_value()) << third.error().message();
    unlock_file(*third);
    // The lock file stays for the next sender.
    EXPECT_TRUE(fs::exists(lock_file));
}

TEST_F(OutboxPlatform, ALockFileThatCannotBeMadeIsAnErrorOtherThanBusy) {
    const auto held = try_lock_file(file("missing") / "sending.lock");
    ASSERT_FALSE(held.has_value());
    EXPECT_NE(held.error(), std::errc::resource_unavailable_try_again);
}

}  // namespace
}  // namespace orvik_reporting::outbox::platform
