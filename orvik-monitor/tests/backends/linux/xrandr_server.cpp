/*
 * Runs an X server as a child process and ties its lifetime to an object. Both public starters go
 * through start(), which forks, executes the binary and blocks on a pipe until the server reports
 * its display number or dies. The object then owns the process and, for Xorg, the temporary folder
 * with its config and log; its destructor ends the one and removes the other. Failures come back
 * as text the tests can show as a reason to skip.
 */
#include "xrandr_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace orvik_monitor::test_support {

namespace {

constexpr const char* kDummyConfig = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2048
  EndSubSection
EndSection
)";

std::filesystem::path make_temp_folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orvik-xserver-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string. An empty path
    // tells the caller it failed.
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

}  // namespace

std::expected<XServer, std::string> XServer::start(const std::string& binary,
                                                   const std::vector<std::string>& args,
                                                   std::filesystem::path folder) {
    if (access(binary.c_str(), X_OK) != 0) return std::unexpected(binary + " is not installed");
    int fds[2];
    if (pipe(fds) != 0) return std::unexpected("pipe failed");
    std::vector<std::string> argv_text{binary, "-displayfd", std::to_string(fds[1])};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers go into the strings of argv_text, which therefore must not grow or change
    // after this.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) return std::unexpected("fork failed");
    if (pid == 0) {
        close(fds[0]);
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
        }
        setpgid(0, 0);
        execv(binary.c_str(), argv.data());
        // Reached if execv fails. Leaving closes the child's end of the pipe, which the parent
        // sees as end of file.
        _exit(127);
    }
    // While the parent held this end open, the read below would not see end of file if the server
    // died, and would block for good.
    close(fds[1]);
    // From here the object owns the child and the folder, so the early return below also reaps the
    // process and removes the folder.
    XServer server;
    server.pid_ = pid;
    server.folder_ = std::move(folder);
    // The server writes the display number and a newline once it is ready; EOF means it died.
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (number.empty()) return std::unexpected(binary + " did not start");
    server.display_ = ":" + number;
    return server;
}

std::expected<XServer, std::string> XServer::start_xvfb(const std::string& binary) {
    return start(binary, {"-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"}, {});
}

std::expected<XServer, std::string> XServer::start_xorg_dummy(const std::string& binary) {
    const auto folder = make_temp_folder();
    if (folder.empty()) return std::unexpected("cannot make a temporary folder");
    std::ofstream(folder / "xorg.conf") << kDummyConfig;
    auto server =
        start(binary,
              {"-config", (folder / "xorg.conf").string(), "-noreset", "-logfile",
               (folder / "Xorg.log").string(), "-nolisten", "tcp", "-novtswitch", "-sharevts"},
              folder);
    // Covers failures before the folder was handed to an XServer; if it is already gone, this does
    // nothing.
    if (!server) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    return server;
}

// The source is left with pid -1 and an empty folder, so its destructor neither stops the server
// nor deletes its files.
XServer::XServer(XServer&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      display_(std::move(other.display_)),
      folder_(std::exchange(other.folder_, {})) {}

XServer::~XServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Reaps the child and makes sure it has ended before the folder with its log is removed.
        waitpid(pid_, &status, 0);
    }
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

}  // namespace orvik_monitor::test_support
