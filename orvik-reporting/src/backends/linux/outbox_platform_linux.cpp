/*
 * Gives the outbox its file operations on Linux: writing a file for its owner alone, and taking
 * and giving back an exclusive lock that travels as an integer handle.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "orvik_core/file.hpp"
#include "orvik_core/owner_only.hpp"
#include "outbox/platform.hpp"

namespace orvik_reporting::outbox::platform {
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

}  // namespace

std::expected<void, std::string> write_private_file(const std::filesystem::path& file,
                                                    const std::string& text) {
    return orvik_core::write_owner_only_file(file, text);
}

std::expected<std::intptr_t, std::error_code> try_lock_file(
    const std::filesystem::path& lock_file) {
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(last_error());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another open file holds the lock. It becomes the one code on which
        // try_lock_folder waits and tries again. errno is read before close, which may change it.
        const auto error = errno == EWOULDBLOCK
                               ? std::make_error_code(std::errc::resource_unavailable_try_again)
                               : last_error();
        ::close(fd);
        return std::unexpected(error);
    }
    return fd;
}

void unlock_file(std::intptr_t handle) {
    const int fd = static_cast<int>(handle);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

}  // namespace orvik_reporting::outbox::platform
