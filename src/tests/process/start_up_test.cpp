// The operator tool as a process: start-up in a temporary home folder, the log it writes, the
// firmware copy and the saved-state gate; a missing resources folder; a display that cannot be
// used; closing while the upload of a waiting report stalls. The tool is stopped with SIGTERM
// (its Ctrl-C shutdown) once the log shows what the test waits for; every wait is for an event
// (a log write, a request, or the process's end), bounded in real time.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nyra_manager/reporting.hpp"
#include "nyra_test_support/loopback_service.hpp"
#include "orvik_reporting/outbox.hpp"
#include "temp_folder.hpp"

extern char** environ;

namespace nyra_test_gui::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kRealTimeout = std::chrono::seconds(60);
constexpr const char* kReason = "The window toolkit could not be initialised";

/// The value of an environment variable of this process, empty when unset.
std::string inherited(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

/// One run of nyra-integrity with its own environment and current directory; standard output
/// and standard error go to files.
class ToolProcess {
  public:
    ToolProcess(const fs::path& work_dir, const std::vector<std::string>& environment,
                const fs::path& out_file, const fs::path& err_file) {
        std::vector<char*> envp;
        for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        std::string exe = NYRA_INTEGRITY_EXE;
        char* argv[] = {exe.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~ToolProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int ignored = 0;
            ::waitpid(pid_, &ignored, 0);
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool started() const { return pid_ > 0; }
    /// Readable once the process has ended (-1 when the kernel has no process descriptors).
    int end_descriptor() const { return pidfd_; }

    /// Whether the process has ended (collects its status when it has).
    bool ended() {
        if (status_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
    }
    void signal(int number) const { ::kill(pid_, number); }
    /// The wait status, once ended.
    const std::optional<int>& status() const { return status_; }

  private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<int> status_;
};

class StartUpTest : public ::testing::Test {
  protected:
    StartUpTest() {
        fs::create_directories(work_dir());
        // The log's folder is made here so that it can be watched from the start.
        fs::create_directories(log_folder());
    }

    fs::path work_dir() const { return root.path() / "work"; }
    fs::path home() const { return root.path() / "home"; }
    fs::path log_folder() const { return home() / ".local/share/marovane/nyra-integrity"; }
    fs::path log_file() const { return log_folder() / "nyra-integrity_rCURRENT.log"; }
    fs::path firmware_cache() const { return home() / ".local/share/Marovane/firmware"; }
    fs::path saved_file() const {
        return home() / ".config/Marovane/Integrity/data/integrity.json";
    }
    std::string log() const { return TempFolder::read(log_file()); }
    std::string out() const { return TempFolder::read(root.path() / "stdout.txt"); }
    std::string err() const { return TempFolder::read(root.path() / "stderr.txt"); }

    void add_resources() {
        fs::create_directories(work_dir() / "resources/firmware");
        TempFolder::write(work_dir() / "resources/firmware/nyra-hdmi-1_4_0_12.fw", "hdmi image");
        TempFolder::write(work_dir() / "resources/firmware/nyra-usbc-1_0_0_9.fw", "usbc image");
    }

    void save_operator(const std::string& name, const std::string& email) {
        fs::create_directories(saved_file().parent_path());
        TempFolder::write(saved_file(), "{\n  \"user_details\": {\n    \"name\": \"" + name +
                                            "\",\n    \"email\": \"" + email +
                                            "\",\n    \"uuid\": "
                                            "\"0f8fad5b-d9cb-469f-a165-70867728950e\",\n    "
                                            "\"nyra_type\": \"NYRA_HDMI\"\n  }\n}");
    }

    /// Starts the tool on the emulated bench with only the variables it needs; `display`
    /// chooses the window toolkit's platform.
    void start(const std::vector<std::string>& display) {
        std::vector<std::string> environment = {
            "HOME=" + home().string(),
            "PATH=" + inherited("PATH"),
            "NYRA_SIMULATOR=usbc",
            // No message bus: the keep-awake request then holds nothing on this machine.
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (root.path() / "no-system-bus").string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root.path() / "no-session-bus").string(),
        };
        environment.insert(environment.end(), display.begin(), display.end());
        tool.emplace(work_dir(), environment, root.path() / "stdout.txt",
                     root.path() / "stderr.txt");
        ASSERT_TRUE(tool->started()) << NYRA_INTEGRITY_EXE;
    }
    void start_offscreen() { start({"QT_QPA_PLATFORM=offscreen"}); }

    /// Waits until the log holds `text`, or the process ends, or the time-out.
    bool wait_for_log(const std::string& text) {
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0) return false;
        ::inotify_add_watch(watch, log_folder().c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
        const auto deadline = Clock::now() + kRealTimeout;
        bool found = false;
        for (;;) {
            found = log().find(text) != std::string::npos;
            if (found || tool->ended() || Clock::now() >= deadline) break;
            pollfd fds[2] = {{watch, POLLIN, 0}, {tool->end_descriptor(), POLLIN, 0}};
            const int count = tool->end_descriptor() >= 0 ? 2 : 1;
            // Without a process descriptor its end is checked at least every 100 ms.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const int timeout =
                static_cast<int>(count == 2 ? left.count() : std::min<long>(left.count(), 100));
            ::poll(fds, count, std::max(timeout, 0));
            char drain[4096];
            while (::read(watch, drain, sizeof drain) > 0) {
            }
        }
        ::close(watch);
        return found;
    }

    /// Waits for the process to end, at most `bound`; its wait status, or none on time-out.
    std::optional<int> wait_for_end(std::chrono::seconds bound = kRealTimeout) {
        const auto deadline = Clock::now() + bound;
        while (!tool->ended() && Clock::now() < deadline) {
            pollfd fd{tool->end_descriptor(), POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (tool->end_descriptor() >= 0)
                ::poll(&fd, 1, static_cast<int>(left.count()));
            else
                ::poll(nullptr, 0, static_cast<int>(std::min<long>(left.count(), 100)));
        }
        return tool->status();
    }

    /// Stops the tool the way Ctrl-C does and returns its wait status.
    std::optional<int> stop() {
        tool->signal(SIGTERM);
        return wait_for_end();
    }

    static bool exited_with(const std::optional<int>& status, int code) {
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
    }

    TempFolder root;
    std::optional<ToolProcess> tool;
};

TEST_F(StartUpTest, SavedDetailsDecideBetweenTheWorkerAndTheLogin) {
    struct Case {
        const char* what;
        const char* name;
        const char* email;
        bool worker;
    };
    for (const Case c : {Case{"complete details", "Alice", "alice@example.com", true},
                         Case{"two-byte name", "Al", "al@example.com", false}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work_dir());
        fs::remove(log_file());
        fs::create_directories(work_dir());
        add_resources();
        save_operator(c.name, c.email);
        start_offscreen();

        const std::string shown =
            c.worker ? "Main window shown (screen 2)" : "Main window shown (screen 1)";
        ASSERT_TRUE(wait_for_log(shown)) << log() << err();
        EXPECT_TRUE(exited_with(stop(), 0)) << err();

        const std::string text = log();
        EXPECT_NE(text.find("App: Nyra Integrity v0.21.8"), std::string::npos) << text;
        EXPECT_NE(text.find("Copying ./resources/firmware/nyra-hdmi-1_4_0_12.fw to " +
                            (firmware_cache() / "nyra-hdmi.fw").string()),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Firmware file with name \"mdp\" was not found in resource folder."),
                  std::string::npos);
        EXPECT_NE(text.find("FirmwareVersions { hdmi: (1, 4, 0, 12), mdp: (0, 0, 0, 0), usbc: "
                            "(1, 0, 0, 9) }"),
                  std::string::npos);
        EXPECT_EQ(TempFolder::read(firmware_cache() / "nyra-hdmi.fw"), "hdmi image");
        EXPECT_EQ(TempFolder::read(firmware_cache() / "nyra-usbc.fw"), "usbc image");
        EXPECT_NE(text.find("Stop requested by a signal"), std::string::npos);

        EXPECT_EQ(out().find("NyraManager Started") != std::string::npos, c.worker) << out();
        EXPECT_EQ(text.find("Device worker ended") != std::string::npos, c.worker);
    }
}

// The window's start-up thread sends the report an earlier start left in the outbox; the
// service holds back its answer. SIGTERM ends the tool within seconds, not after the upload's
// 30 s time-out, and the report waits for the next start.
TEST_F(StartUpTest, StopWhileAWaitingReportsUploadStallsEndsPromptlyAndKeepsTheReport) {
    constexpr auto kHangGuard = std::chrono::seconds(10);
    nyra_test_support::LoopbackService service(nyra_test_support::LoopbackService::Scheme::Http);
    ASSERT_TRUE(service.running());
    service.answer("POST", "/api/reports",
                   {200, R"({"success":true,"report_id":"r-1","details":null})"});
    service.hold_answers();
    orvik_reporting::outbox::Outbox outbox(
        nyra_manager::reporting::outbox_folder(home() / ".local/share"));
    ASSERT_TRUE(outbox.keep("nyra", "", R"({"report_type":"nyra"})", "earlier failure"));
    const auto kept = outbox.list().entries;
    ASSERT_EQ(kept.size(), 1u);
    // No saved operator: the login screen, no worker that could upload reports of its own.
    add_resources();
    start({"QT_QPA_PLATFORM=offscreen", "NYRA_REPORT_BASE_URL=" + service.base_url(),
           "NYRA_REPORT_FUNCTION_KEY=process-test-key"});

    ASSERT_TRUE(wait_for_log("Main window shown (screen 1)")) << log() << err();
    ASSERT_TRUE(service.wait_for_requests(1)) << log();
    EXPECT_EQ(service.received()[0].body, kept[0].body);
    const auto signalled = Clock::now();
    tool->signal(SIGTERM);
    const std::optional<int> status = wait_for_end(kHangGuard);
    ASSERT_TRUE(status.has_value()) << "the tool waited for the service";
    std::printf("[ closing ] the tool ended %.0f ms after SIGTERM\n",
                std::chrono::duration<double, std::milli>(Clock::now() - signalled).count());
    EXPECT_TRUE(exited_with(status, 0)) << err();

    const auto left = outbox.list().entries;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].file_name, kept[0].file_name);
    EXPECT_EQ(left[0].body, kept[0].body);
    EXPECT_NE(log().find("Error uploading report: cancelled"), std::string::npos) << log();
}

TEST_F(StartUpTest, WithoutResourcesOnlyTheErrorIsShownAndTheExitCodeIsZero) {
    save_operator("Alice", "alice@example.com");
    start_offscreen();

    // The box is open now (or about to be); SIGTERM closes it like OK.
    ASSERT_TRUE(wait_for_log("Local resource path does not exists")) << log() << err();
    EXPECT_TRUE(exited_with(stop(), 0)) << err();

    const std::string text = log();
    EXPECT_EQ(text.find("Main window shown"), std::string::npos) << text;
    EXPECT_EQ(out().find("NyraManager Started"), std::string::npos);
    EXPECT_FALSE(fs::exists(firmware_cache() / "nyra-hdmi.fw"));
}

TEST_F(StartUpTest, EngineersChooseLogLevelsWithNyraLog) {
    // The logger's own start line is written at info under a target the described levels
    // leave at warnings.
    constexpr std::string_view kInfoLine = "Logging started, file: ";
    struct Case {
        const char* value;
        bool info_line_written;
        const char* complaint;  // on standard error and in the log, once; empty for none
    };
    for (const Case c :
         {Case{"", false, ""}, Case{"orvik_logger=info", true, ""},
          Case{" warn , orvik_logger = Trace ", true, ""},
          Case{"orvik_logger=loud", false,
               "Ignoring NYRA_LOG=\"orvik_logger=loud\": unknown level \"loud\" for module "
               "orvik_logger"}}) {
        SCOPED_TRACE(c.value);
        fs::remove_all(work_dir());
        fs::remove(log_file());
        fs::create_directories(work_dir());
        add_resources();
        save_operator("Alice", "alice@example.com");
        start({"QT_QPA_PLATFORM=offscreen", std::string("NYRA_LOG=") + c.value});

        ASSERT_TRUE(wait_for_log("Main window shown (screen 2)")) << log() << err();
        EXPECT_TRUE(exited_with(stop(), 0)) << err();

        const std::string text = log();
        EXPECT_EQ(text.find(kInfoLine) != std::string::npos, c.info_line_written) << text;
        const std::string complaint = c.complaint;
        const auto count = [&](const std::string& in) {
            std::size_t n = 0;
            for (auto at = in.find(complaint); !complaint.empty() && at != std::string::npos;
                 at = in.find(complaint, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count(text), complaint.empty() ? 0u : 1u) << text;
        EXPECT_EQ(count(err()), complaint.empty() ? 0u : 1u) << err();
    }
}

TEST_F(StartUpTest, WithoutAUsableDisplayTheToolPanicsAndStopsTheWorker) {
    // An X display number that no server listens on.
    int number = 97;
    while (number < 200 && fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    add_resources();
    save_operator("Alice", "alice@example.com");
    start({"QT_QPA_PLATFORM=xcb", "DISPLAY=:" + std::to_string(number)});

    const std::optional<int> status = wait_for_end();
    ASSERT_TRUE(status.has_value()) << "the tool did not end";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);

    const std::string text = log();
    const auto panic_line = text.find(kReason);
    ASSERT_NE(panic_line, std::string::npos) << text << err();
    EXPECT_NE(err().find(kReason), std::string::npos) << err();
    // The worker had started and was stopped before the process ended.
    EXPECT_NE(out().find("NyraManager Started"), std::string::npos);
    const auto worker_ended = text.find("Device worker ended");
    EXPECT_NE(worker_ended, std::string::npos) << text;
    EXPECT_GT(worker_ended, panic_line);
    EXPECT_EQ(text.find("Main window shown"), std::string::npos);
}

}  // namespace
}  // namespace nyra_test_gui::testing
