#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "orvik_core/owner_only.hpp"

namespace orvik_core {
namespace {

std::string last_error_text() {
    return os_error_text(std::error_code(errno, std::system_category()));
}

}  // namespace

// Mode bits need nothing prepared.
struct OwnerOnlyFiles::Prepared {};

OwnerOnlyFiles::OwnerOnlyFiles() : prepared_(std::make_unique<Prepared>()) {}
OwnerOnlyFiles::~OwnerOnlyFiles() = default;

bool OwnerOnlyFiles::ready() const noexcept {
    return prepared_ != nullptr;
}

OwnerOnlyFiles::NativeHandle OwnerOnlyFiles::create_new(const char* file) const noexcept {
    // open() and fchmod() are async-signal-safe. The umask may take bits from 0600; fchmod puts
    // the owner's back, so the file is exactly 0600.
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return kNoFile;
    if (::fchmod(fd, 0600) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(file);
        errno = code;
        return kNoFile;
    }
    return fd;
}

std::expected<void, std::string> write_owner_only_file(const std::filesystem::path& file,
                                                       std::string_view content) {
    // A name no other writer uses, in this process or another.
    static std::atomic<unsigned> counter{0};
    auto temp = file;
    temp += "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
    const OwnerOnlyFiles files;
    const int fd = static_cast<int>(files.create_new(temp.c_str()));
    if (fd < 0) return std::unexpected("cannot create " + temp.string() + ": " + last_error_text());
    const auto fail = [&](const char* step, bool close) {
        const auto reason = last_error_text();
        if (close) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(std::string("cannot ") + step + " " + temp.string() + ": " + reason);
    };
    for (std::size_t written = 0; written < content.size();) {
        const auto n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write", true);
        }
        written += static_cast<std::size_t>(n);
    }
    // On the disk before it takes the final name: a power cut leaves the old file or the new
    // one, never an empty one.
    if (::fsync(fd) != 0) return fail("flush", true);
    if (::close(fd) != 0) return fail("write", false);
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const auto reason = last_error_text();
        ::unlink(temp.c_str());
        return std::unexpected("cannot rename " + temp.string() + " to " +
                               file.filename().string() + ": " + reason);
    }
    return {};
}

}  // namespace orvik_core
