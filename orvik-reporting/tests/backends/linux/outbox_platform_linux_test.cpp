// Entry files on Linux are the user's alone: mode 0600 whatever the umask allows.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "nyra_test_support/loopback.hpp"
#include "outbox/platform.hpp"

namespace orvik_reporting::outbox::platform {
namespace {

// Sets the process's umask for the life of the object.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t old_;
};

TEST(OutboxPlatformLinux, EntryFilesAreReadableAndWritableByTheUserOnly) {
    nyra_test_support::TempFolder folder("nyra-outbox-mode");
    const auto file = folder.path() / "entry.json";
    {
        const ScopedUmask permissive(0);
        ASSERT_TRUE(write_private_file(file, "{}"));
    }
    struct stat facts {};
    ASSERT_EQ(::stat(file.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace orvik_reporting::outbox::platform
