#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "orvik_core/file.hpp"
#include "outbox/platform.hpp"

namespace orvik_reporting::outbox::platform {
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

}  // namespace

std::expected<void, std::string> write_private_file(const std::filesystem::path& file,
                                                    const std::string& text) {
    // A name no other writer uses, in this process or another.
    static std::atomic<unsigned> counter{0};
    auto temp = file;
    temp += fmt::format(".{}-{}.tmp", ::getpid(), ++counter);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(fmt::format("cannot create {}: {}", temp.string(),
                                           orvik_core::os_error_text(last_error())));
    const auto fail = [&](std::string_view step) {
        const auto error = last_error();
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(
            fmt::format("cannot {} {}: {}", step, temp.string(), orvik_core::os_error_text(error)));
    };
    for (std::size_t written = 0; written < text.size();) {
        const auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        written += static_cast<std::size_t>(n);
    }
    // On the disk before it takes the final name: a power cut leaves the old file or the new
    // one, never an empty one.
    if (::fsync(fd) != 0) return fail("flush");
    if (::close(fd) != 0) {
        const auto error = last_error();
        ::unlink(temp.c_str());
        return std::unexpected(
            fmt::format("cannot write {}: {}", temp.string(), orvik_core::os_error_text(error)));
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const auto error = last_error();
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("cannot rename {} to {}: {}", temp.string(),
                                           file.filename().string(),
                                           orvik_core::os_error_text(error)));
    }
    return {};
}

std::expected<std::intptr_t, std::error_code> try_lock_file(
    const std::filesystem::path& lock_file) {
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(last_error());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
