#pragma once
// A folder nobody may write into, for as long as the object lives. On Linux the mode bits are
// taken away, or, for a test that runs as root (for whom they do not count), the folder is made
// immutable; on Windows a DACL entry denies everyone adding and removing entries. Whether that
// worked (a file could not be made in the folder) is active(); a test skips what it cannot set
// up. The folder's old state comes back at destruction.

#include <filesystem>
#include <memory>

namespace nyra_test_support {

class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(std::filesystem::path folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool active() const { return active_; }

  private:
    struct Saved;  // what the platform puts back
    std::filesystem::path folder_;
    std::unique_ptr<Saved> saved_;
    bool active_ = false;
};

}  // namespace nyra_test_support
