#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "file_source.hpp"

namespace orvik_core::detail {
namespace {

using K = FileError::Kind;

std::unexpected<FileError> os_failure(int code) {
    return std::unexpected(FileError::read_failed(std::error_code(code, std::system_category())));
}

// What a file's mode says it is, when that is a refusal.
std::optional<FileError> refusal(mode_t mode) {
    if (S_ISDIR(mode)) return FileError::of(K::IsDirectory);
    if (!S_ISREG(mode)) return FileError::of(K::NotRegularFile);
    return std::nullopt;
}

class PosixFile final : public OpenedFile {
  public:
    PosixFile(int fd, FileFacts facts) : fd_(fd), facts_(facts) {}
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    FileFacts facts() const override { return facts_; }

    std::expected<std::size_t, FileError> read(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return os_failure(errno);
        }
    }

  private:
    int fd_;
    FileFacts facts_;
};

}  // namespace

std::expected<std::unique_ptr<OpenedFile>, FileError> open_regular_file(
    const std::filesystem::path& file) {
    // A device or a pipe already in place is not even opened: opening some devices acts on
    // them (a serial line, a tape).
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        if (auto refused = refusal(st.st_mode)) return std::unexpected(*refused);
    }
    // O_NONBLOCK: opening a pipe that was put in place meanwhile returns at once instead of
    // waiting for a writer; the check below then refuses it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR) return std::unexpected(FileError::of(K::NotFound));
        // A socket, or a device without its hardware.
        if (code == ENXIO) return std::unexpected(FileError::of(K::NotRegularFile));
        return os_failure(code);
    }
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return os_failure(code);
    }
    if (auto refused = refusal(st.st_mode)) {
        ::close(fd);
        return std::unexpected(*refused);
    }
    // Reads of a regular file wait for the disk as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const FileFacts facts{static_cast<std::uint64_t>(st.st_size),
                          static_cast<std::filesystem::perms>(st.st_mode & 07777)};
    return std::make_unique<PosixFile>(fd, facts);
}

}  // namespace orvik_core::detail
