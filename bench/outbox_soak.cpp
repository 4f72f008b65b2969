// Soak of the report journal, printed, never asserted: many runs of `nyra-tool run` on the
// emulated bench (virtual clock) against a report service on loopback that, request by request
// and at random, accepts, fails with 503, holds the connection past the client's time-out, or
// closes the connection without an answer; a random tenth of the runs is killed (SIGKILL) at a
// random moment. Then the service turns healthy and `nyra-tool outbox send` delivers what
// waits. Every run names its operator "soak-<n>", so each report is traced to its run.
//
// Printed: how many reports the service accepted, how many it accepted more than once (a repeat
// is recognised by its Idempotency-Key), whether any repeat came with another identifier, and
// how many reports were lost (a finished run whose report never arrived, or a report the service
// saw but never accepted).
//
//   outbox_soak [--runs N] [--parallel P] [--seed S] [--kill-tenths K]

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kKey = "soak-function-key-0123456789abcdefghijklmnopqrstuvwxyzABCD";

enum class Mode { Accept, Fail, Stall, Close };
constexpr const char* kModeNames[] = {"accept", "503", "stall", "close"};

struct Seen {
    std::string key;
    std::string user;
    Mode mode;
};

class ChaoticService {
  public:
    explicit ChaoticService(unsigned seed) : random_(seed) {
        server_.Post("/api/reports", [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(10ms);
    }
    ~ChaoticService() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void healthy() {
        std::lock_guard lock(mutex_);
        healthy_ = true;
        released_.notify_all();
    }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    void handle(const httplib::Request& req, httplib::Response& res) {
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (body.is_discarded() || body.value("report_type", "") != "nyra") {
            res.status = 200;  // error reports: accepted, not counted
            res.set_content(R"({"success":true,"report_id":"e"})", "application/json");
            return;
        }
        Seen s{req.get_header_value("Idempotency-Key"), body["user"].value("name", std::string()),
               Mode::Accept};
        std::unique_lock lock(mutex_);
        if (!healthy_) {
            const auto pick = std::uniform_int_distribution<int>(0, 99)(random_);
            s.mode = pick < 45   ? Mode::Accept
                     : pick < 70 ? Mode::Fail
                     : pick < 80 ? Mode::Stall
                                 : Mode::Close;
        }
        seen_.push_back(s);
        switch (s.mode) {
            case Mode::Accept:
                res.status = 200;
                res.set_content(R"({"success":true,"report_id":"r"})", "application/json");
                return;
            case Mode::Fail:
                res.status = 503;
                res.set_content("unavailable", "text/plain");
                return;
            case Mode::Stall:
                // Past the client's 30 s limit; the service stores the report all the same (an
                // answer that comes too late).
                released_.wait_for(lock, 35s, [this] { return ending_; });
                res.status = 200;
                res.set_content(R"({"success":true,"report_id":"late"})", "application/json");
                return;
            case Mode::Close:
                // The connection ends without an answer.
                res.set_content_provider(
                    1000, "application/json",
                    [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                return;
        }
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::mt19937 random_;
    std::vector<Seen> seen_;
    bool healthy_ = false;
    bool ending_ = false;
};

struct Options {
    int runs = 200;
    int parallel = 2;
    unsigned seed = 1;
    int kill_tenths = 1;  // how many tenths of the runs are killed
};

std::string environment(const fs::path& home, const std::string& url) {
    return "env -i HOME='" + home.string() + "' XDG_DATA_HOME='" + home.string() +
           "/data' XDG_CONFIG_HOME='" + home.string() +
           "/config' NYRA_SIM_CLOCK=virtual NYRA_SIMULATOR=usbc NYRA_REPORT_BASE_URL=" + url +
           " NYRA_REPORT_FUNCTION_KEY=" + kKey;
}

pid_t start(const std::string& line) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", ("exec " + line).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

struct RunResult {
    bool killed = false;
    int exit_code = -1;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--runs") o.runs = value;
        if (flag == "--parallel") o.parallel = value;
        if (flag == "--seed") o.seed = static_cast<unsigned>(value);
        if (flag == "--kill-tenths") o.kill_tenths = value;
    }
    char pattern[] = "/tmp/nyra-outbox-soak-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path home = pattern;
    ChaoticService service(o.seed);
    const auto env = environment(home, service.base_url());
    std::printf("outbox soak: %d runs, %d at a time, seed %u, home %s\n", o.runs, o.parallel,
                o.seed, home.c_str());

    std::mt19937 random(o.seed + 1);
    std::mutex mutex;
    std::vector<RunResult> results(static_cast<std::size_t>(o.runs));
    std::atomic<int> next{0};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < o.parallel; ++w) {
        workers.emplace_back([&] {
            for (int i; (i = next++) < o.runs;) {
                bool kill = false;
                std::chrono::milliseconds when{0};
                {
                    std::lock_guard lock(mutex);
                    kill = std::uniform_int_distribution<int>(0, 9)(random) < o.kill_tenths;
                    when = std::chrono::milliseconds(
                        std::uniform_int_distribution<int>(0, 4000)(random));
                }
                const auto line = env + " '" NYRA_TOOL_PATH "' run --user soak-" +
                                  std::to_string(i) + " --selector 3 >/dev/null 2>&1 </dev/null";
                const pid_t pid = start(line);
                int status = 0;
                if (kill) {
                    std::this_thread::sleep_for(when);
                    ::kill(pid, SIGKILL);
                }
                ::waitpid(pid, &status, 0);
                auto& r = results[static_cast<std::size_t>(i)];
                r.killed = WIFSIGNALED(status);
                r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        });
    }
    for (auto& w : workers) w.join();
    const auto runs_took = std::chrono::steady_clock::now() - started;

    service.healthy();
    int send_exit = -1;
    for (int attempt = 0; attempt < 3 && send_exit != 0; ++attempt) {
        const int status =
            std::system((env + " '" NYRA_TOOL_PATH "' outbox send >/dev/null 2>&1").c_str());
        send_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Tally.
    const auto seen = service.seen();
    std::map<std::string, std::set<std::string>> keys_of_user;  // user -> identifiers
    std::map<std::string, int> accepted_by_key;
    std::set<std::string> accepted_users;
    std::set<std::string> seen_users;
    int requests_by_mode[4] = {};
    for (const auto& s : seen) {
        ++requests_by_mode[static_cast<int>(s.mode)];
        keys_of_user[s.user].insert(s.key);
        seen_users.insert(s.user);
        // A stalled request is stored by the service too (its answer only came too late).
        if (s.mode == Mode::Accept || s.mode == Mode::Stall) {
            ++accepted_by_key[s.key];
            accepted_users.insert(s.user);
        }
    }
    int killed = 0;
    int finished = 0;
    int lost = 0;
    int not_built = 0;
    int lost_exit = 0;
    for (int i = 0; i < o.runs; ++i) {
        const auto user = "soak-" + std::to_string(i);
        const auto& r = results[static_cast<std::size_t>(i)];
        if (r.killed) {
            ++killed;
            if (!seen_users.contains(user))
                ++not_built;  // killed before its report was kept
            else if (!accepted_users.contains(user))
                ++lost;
        } else {
            ++finished;
            lost_exit += r.exit_code == 3;
            if (!accepted_users.contains(user)) ++lost;
        }
    }
    int twice = 0;
    for (const auto& [key, n] : accepted_by_key) twice += n > 1;
    int without_key = 0;
    int other_key = 0;
    for (const auto& [user, keys] : keys_of_user) {
        without_key += keys.contains("");
        other_key += keys.size() > 1;
    }

    std::printf("runs: %d finished, %d killed (%d of them before their report was kept), %.0f s\n",
                finished, killed, not_built, std::chrono::duration<double>(runs_took).count());
    std::printf("requests: %zu (accepted %d, 503 %d, stalled past the time-out %d, closed %d)\n",
                seen.size(), requests_by_mode[0], requests_by_mode[1], requests_by_mode[2],
                requests_by_mode[3]);
    std::printf("final outbox send: exit %d\n", send_exit);
    std::printf(
        "reports received by the service: %zu distinct, %d received more than once "
        "(same identifier each time)\n",
        accepted_by_key.size(), twice);
    std::printf("repeats under another identifier: %d; requests without an identifier: %d\n",
                other_key, without_key);
    std::printf("lost: %d (runs that ended with exit status 3: %d)\n", lost, lost_exit);
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
