/*
 * Makes a folder unwritable by one of two ways, chosen by the effective user, and notes the choice
 * in Saved so that the destructor undoes the same one.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nyra_test_support/read_only.hpp"

namespace nyra_test_support {
namespace {

bool set_immutable(const std::filesystem::path& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The present flags are read first, so that setting or clearing the immutable one keeps the
    // others.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

struct ReadOnlyFolder::Saved {
    bool immutable = false;  // else the mode bits were changed
};

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder)
    : folder_(std::move(folder)), saved_(std::make_unique<Saved>()) {
    if (::geteuid() != 0) {
        active_ = ::chmod(folder_.c_str(), 0555) == 0;
        return;
    }
    saved_->immutable = true;
    active_ = set_immutable(folder_, true);
}

ReadOnlyFolder::~ReadOnlyFolder() {
    // Nothing was changed when the setup failed, so there is nothing to undo. An immutable folder
    // must be released here before anyone, root included, can delete it.
    if (!active_) return;
    if (saved_->immutable)
        set_immutable(folder_, false);
    else
        ::chmod(folder_.c_str(), 0755);
}

}  // namespace nyra_test_support
