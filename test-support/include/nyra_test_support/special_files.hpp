#pragma once
// Special files for the tests of readers that must refuse them: a named pipe, whose opening waits
// for a writer, and a UNIX socket.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace nyra_test_support {

/// A named pipe at `path` (in a folder the test removes). A reader that opens it anyway waits
/// for a writer forever; if the test has not ended `bound` after the pipe was made, its writing
/// end is opened and closed, again and again until the test ends, so such a reader reads an empty
/// file and its test fails instead of hanging.
class NamedPipe {
  public:
    explicit NamedPipe(std::filesystem::path path,
                       std::chrono::milliseconds bound = std::chrono::seconds(20))
        : path_(std::move(path)), made_(::mkfifo(path_.c_str(), 0600) == 0) {
        if (!made_) return;
        watch_ = std::thread([this, bound] {
            std::unique_lock lock(mutex_);
            if (ended_changed_.wait_for(lock, bound, [this] { return ended_; })) return;
            while (!ended_) {
                // Succeeds only while a reader has the pipe open: it then sees the end.
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
                ended_changed_.wait_for(lock, std::chrono::milliseconds(50),
                                        [this] { return ended_; });
            }
        });
    }
    ~NamedPipe() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ended_changed_.notify_all();
        if (watch_.joinable()) watch_.join();
    }
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    bool made() const { return made_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    bool made_;
    std::mutex mutex_;
    std::condition_variable ended_changed_;
    bool ended_ = false;
    std::thread watch_;
};

/// A UNIX socket bound at `path` (opening it fails with ENXIO).
class BoundSocket {
  public:
    explicit BoundSocket(const std::filesystem::path& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = path.string();
        if (fd_ < 0 || name.size() >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~BoundSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    bool bound() const { return bound_; }

  private:
    int fd_;
    bool bound_ = false;
};

}  // namespace nyra_test_support
