// Program start with posix_spawn: no fork of a process that may hold a large Qt heap, and a
// program that cannot be executed is reported by the spawn call itself.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <system_error>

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

}  // namespace

std::expected<ProgramExit, std::string> run_to_file(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const std::filesystem::path& output) {
    FileActions actions;
    if (actions.get() == nullptr) return std::unexpected(errno_text(ENOMEM));
    int rc =
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        // No O_CLOEXEC: this descriptor is the program's standard output.
        rc = posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, output.c_str(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY,
                                              0);
    }
    if (rc != 0) return std::unexpected(errno_text(rc));

    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    rc = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (rc != 0) return std::unexpected(errno_text(rc));

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno_text(errno));
    }
    if (WIFEXITED(status)) {
        return ProgramExit{WEXITSTATUS(status) == 0,
                           fmt::format("exit status: {}", WEXITSTATUS(status))};
    }
    if (WIFSIGNALED(status)) {
        return ProgramExit{false, fmt::format("signal: {}", WTERMSIG(status))};
    }
    return ProgramExit{false, fmt::format("wait status: {}", status)};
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
