// Program start with posix_spawn: no fork of a process that may hold a large Qt heap, and a
// program that cannot be executed is reported by the spawn call itself.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "run_program.hpp"

extern char** environ;

namespace salvex_reporter::detail {

namespace {

std::string errno_text(int code) {
    return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

class FileActions {
  public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return ok_ ? &actions_ : nullptr; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ok_) posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return ok_ ? &attributes_ : nullptr; }

  private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

// Spawns `program` with its standard streams on the null device, standard output in `output`
// when given. With `own_group` the program leads a process group of its own, so that it can be
// stopped with everything it started.
std::expected<pid_t, std::string> spawn(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::optional<std::filesystem::path>& output,
                                        bool own_group) {
    FileActions actions;
    SpawnAttributes attributes;
    if (actions.get() == nullptr || attributes.get() == nullptr)
        return std::unexpected(errno_text(ENOMEM));
    int rc =
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        // No O_CLOEXEC: this descriptor is the program's standard output.
        rc = output
                 ? posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, output->c_str(),
                                                    O_WRONLY | O_CREAT | O_TRUNC, 0600)
                 : posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null",
                                                    O_WRONLY, 0);
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY,
                                              0);
    }
    if (rc == 0 && own_group) {
        rc = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP);
        if (rc == 0) rc = posix_spawnattr_setpgroup(attributes.get(), 0);
    }
    if (rc != 0) return std::unexpected(errno_text(rc));

    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    rc = posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (rc != 0) return std::unexpected(errno_text(rc));
    return pid;
}

// Waits up to `timeout` for `pid` to end: true when it did (it is not reaped yet). A system
// without process descriptors waits without a limit.
bool ended_within(pid_t pid, std::chrono::milliseconds timeout) {
    // Through syscall: glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
    const auto fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true;
    pollfd ready{fd, POLLIN, 0};
    const auto limit = static_cast<int>(
        std::min<std::chrono::milliseconds::rep>(timeout.count(), std::numeric_limits<int>::max()));
    int rc = 0;
    while ((rc = ::poll(&ready, 1, limit)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return rc != 0;
}

}  // namespace

std::expected<ProgramExit, std::string> run_program(
    const std::string& program, const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& output, std::chrono::milliseconds timeout) {
    auto pid = spawn(program, args, output, /*own_group=*/true);
    if (!pid) return std::unexpected(pid.error());

    const bool ended = ended_within(*pid, timeout);
    if (!ended) ::kill(-*pid, SIGKILL);
    int status = 0;
    while (waitpid(*pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno_text(errno));
    }
    if (!ended) return ProgramExit{false, timed_out_status(timeout)};
    if (WIFEXITED(status)) {
        return ProgramExit{WEXITSTATUS(status) == 0,
                           fmt::format("exit status: {}", WEXITSTATUS(status))};
    }
    if (WIFSIGNALED(status)) {
        return ProgramExit{false, fmt::format("signal: {}", WTERMSIG(status))};
    }
    return ProgramExit{false, fmt::format("wait status: {}", status)};
}

std::expected<void, std::string> start_program(const std::string& program,
                                               const std::vector<std::string>& args) {
    auto pid = spawn(program, args, std::nullopt, /*own_group=*/false);
    if (!pid) return std::unexpected(pid.error());
    // Nobody waits for the program, so a thread reaps it when it ends.
    std::thread([pid = *pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::expected<void, std::error_code> create_or_truncate(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    ::close(fd);
    return {};
}

long long archive_time(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    if (localtime_r(&seconds, &local) != nullptr && local.tm_year >= 80 && local.tm_year <= 207) {
        return static_cast<long long>(seconds);
    }
    std::tm start{};
    start.tm_year = 80;
    start.tm_mon = 0;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&start));
}

}  // namespace salvex_reporter::detail
