// nyra-tool run, run as an engineer runs it: on the emulated bench on virtual time, with scratch
// folders, the firmware images in the data folder and the report and validation services on
// loopback (plain HTTP, which the settings allow for loopback addresses).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/loopback_service.hpp"
#include "nyra_test_support/tool_run.hpp"
#include "orvik_reporting/outbox.hpp"
#include "report_normal_form.hpp"
#include "report_service.hpp"

namespace {

using namespace std::chrono_literals;
using orvik_reporting::outbox::Outbox;

namespace fs = std::filesystem;
using nyra_test_support::ToolRun;
using nyra_tool_tests::kKey;
using nyra_tool_tests::PlainReportService;

// A validation service on http://127.0.0.1:<port> that accepts every request.
class PlainValidationService {
  public:
    PlainValidationService() { service_.answer("POST", "/api/v1/validation", {200, ""}); }
    std::string base_url() const { return service_.base_url(); }
    int requests() const { return static_cast<int>(service_.received().size()); }
    /// Whether every request so far carried a signature (and there was one).
    bool signed_requests() const {
        const auto received = service_.received();
        return !received.empty() && std::ranges::all_of(received, [](const auto& r) {
            return r.has_header("Authorization");
        });
    }

  private:
    nyra_test_support::LoopbackService service_{nyra_test_support::LoopbackService::Scheme::Http};
};

class RunCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // The USB-C update image under the name the firmware search expects (it carries 2.5.3
        // build 40000).
        const auto firmware = home_.path() / "data" / "Marovane" / "firmware";
        fs::create_directories(firmware);
        fs::copy_file(fs::path(NYRA_FIXTURE_DIR) / "firmware" / "usbc-update.fw",
                      firmware / "nyra-usbc-2_5_3_40000.fw");
    }

    fs::path outbox_folder() const { return home_.path() / "data" / "Marovane" / "outbox"; }

    std::string environment(const std::string& bench, const std::string& services) const {
        const auto home = home_.path().string();
        return "env -i HOME='" + home + "' XDG_DATA_HOME='" + home + "/data' XDG_CONFIG_HOME='" +
               home + "/config' NYRA_SIM_CLOCK=virtual NYRA_SIMULATOR='" + bench + "'" + services;
    }

    ToolRun run(const std::string& bench, const std::string& arguments,
                const std::string& services = {}) {
        return nyra_test_support::run_shell(
            environment(bench, services) + " '" + NYRA_TOOL_PATH + "' " + arguments, home_.path());
    }

    // Starts the tool without waiting for it; its process id (the shell execs it).
    pid_t start(const std::string& bench, const std::string& arguments,
                const std::string& services) {
        const auto line = "exec " + environment(bench, services) + " '" + NYRA_TOOL_PATH + "' " +
                          arguments + " >" + (home_.path() / "stdout").string() + " 2>" +
                          (home_.path() / "stderr").string() + " </dev/null";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            result.push_back(text.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return result;
    }

    static std::string scenario(const std::string& name) {
        return (fs::path(NYRA_SCENARIO_DIR) / name).string();
    }

    nyra_test_support::TempFolder home_{"nyra-tool-run"};
};

TEST_F(RunCommand, CommandLineMistakes) {
    struct Case {
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {"run --selector 6", "run: --selector needs a list 0..5, got '6'"},
        {"run --selector two", "run: --selector needs a list 0..5, got 'two'"},
        {"run --selector", "run: --selector needs a value"},
        {"run --user", "run: --user needs a value"},
        {"run --user ''", "run: --user needs a name"},
        {"run --fast", "run: unknown argument '--fast'"},
        {"--unit /dev/hidraw0 run", "run: --unit does not apply; the first unit is tested"},
        // Nobody saved by the window and no --user: the report would name no operator.
        {"run", "run: no operator is saved on this station; give --user NAME"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto r = run("usbc", c.arguments);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// Whole runs of the real worker: one line per finished test, in order, a summary, the exit code,
// and the report kept in the outbox when no service is configured.
// Both services configured but down (a closed loopback port): the emulated bench's own stand in
// for none of them, the genuineness check fails and every report waits in the station's outbox.
TEST_F(RunCommand, RunsTheListAndKeepsTheReportWhileTheServicesAreDown) {
    const nyra_test_support::ClosedPort closed;
    const std::string down = "http://127.0.0.1:" + std::to_string(closed.port());
    const std::string services =
        " NYRA_REPORT_BASE_URL=" + down + " NYRA_REPORT_FUNCTION_KEY=" + kKey +
        " NYRA_VALIDATION_BASE_URL=" + down + " NYRA_VALIDATION_ACCESS_ID=bench-station" +
        " NYRA_VALIDATION_SECRET=bench-secret";
    struct Case {
        std::string bench;
        std::string selector;
        std::vector<std::string> rows;  // the start of every test line, in order
        std::string summary;
        // Reports the run leaves in the outbox: its test report, and an error report for each
        // failed open.
        int reports = 1;
    };
    const Case cases[] = {
        {"usbc",
         "3",
         {"Success  0 Identity: Firmware 1.4.0 (12) 0", "Success  1 Factory Data: Data matches",
          "Success  2 Set LED Mode: LED set successfully: On"},
         "3 tests: 3 passed, 0 failed, 0 skipped; report waiting in the outbox"},
        {"usbc",
         "5",
         {"Success  0 Identity: Firmware 1.4.0 (12) 0",
          "Success  1 Firmware Update: Firmware update success",
          "Success  2 Identity: Firmware 2.5.3 (40000) 0"},
         "3 tests: 3 passed, 0 failed, 0 skipped; report waiting in the outbox"},
        // The update's reset never ends: the run stops using the unit.
        {scenario("usbc-never-returns-after-reset.json"),
         "5",
         {"Success  0 Identity:",
          "Failure  1 Firmware Update: Failed to SW reset: The unit did not come back after its "
          "reset",
          "Skipped  2 Identity: Skipped due to previous failure"},
         "3 tests: 1 passed, 1 failed, 1 skipped; report waiting in the outbox"},
        {"hdmi",
         "3",
         {"Success  0 Identity: Firmware 1.4.0 (12) 5e11",
          "Success  1 Birth Certificate: Date: 2025-03-10 00:00:00 UTC",
          "Failure  2 Verify Genuine: Failed to verify Nyra: Nyra reported invalid from server"},
         "3 tests: 2 passed, 1 failed, 0 skipped; report waiting in the outbox"},
        // One lost reply of the identity block fails the first open; the unit is back in step
        // for the worker's next try, and the run goes on as on a healthy unit.
        {scenario("hdmi-loses-data-word.json"),
         "3",
         {"Success  0 Identity: Firmware 1.4.0 (12) 5e11",
          "Success  1 Birth Certificate: Date: 2025-03-10 00:00:00 UTC",
          "Failure  2 Verify Genuine: Failed to verify Nyra: Nyra reported invalid from server"},
         "3 tests: 2 passed, 1 failed, 0 skipped; report waiting in the outbox",
         2},
    };
    int kept = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bench + " --selector " + c.selector);
        const auto r = run(c.bench, "run --user Tess --selector " + c.selector, services);
        EXPECT_EQ(r.err.find("emulated bench: reports go to its own report service"),
                  std::string::npos)
            << r.err;
        const bool all_passed = c.summary.find(" 0 failed") != std::string::npos;
        EXPECT_EQ(r.exit_code, all_passed ? 0 : 1) << r.err;
        const auto got = lines(r.out);
        std::vector<std::string> rows;
        std::vector<std::string> waits;
        for (const auto& line : got) {
            if (line.starts_with("Waiting for ") || line.starts_with("Looking for "))
                waits.push_back(line);
            else if (!line.starts_with("firmware update: "))
                rows.push_back(line);
        }
        if (c.bench.ends_with("usbc-never-returns-after-reset.json")) {
            // The update's reset: a line at its first second and at every tenth.
            EXPECT_EQ(waits, (std::vector<std::string>{"Waiting for the unit to restart: 1 s",
                                                       "Waiting for the unit to restart: 10 s",
                                                       "Waiting for the unit to restart: 20 s",
                                                       "Waiting for the unit to restart: 30 s"}));
        }
        ASSERT_EQ(rows.size(), c.rows.size()) << r.out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_TRUE(rows[i].starts_with(c.rows[i])) << rows[i];
            EXPECT_TRUE(rows[i].ends_with(" s)")) << rows[i];
        }
        EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("cannot be opened; trying again") != std::string::npos, c.reports > 1)
            << r.err;
        kept += c.reports;
        std::size_t waiting = 0;
        for (const auto& entry : fs::directory_iterator(outbox_folder()))
            waiting += entry.path().extension() == ".json";
        EXPECT_EQ(waiting, static_cast<std::size_t>(kept));
    }
}

// With both services on loopback every test of the window's list passes, the validation request
// arrives signed, the report is uploaded (nothing kept) and --json prints the report record.
TEST_F(RunCommand, HealthyUnitPassesAndItsReportIsUploaded) {
    PlainReportService reports;
    PlainValidationService validation;
    const std::string services =
        " NYRA_REPORT_BASE_URL=" + reports.base_url() + " NYRA_REPORT_FUNCTION_KEY=" + kKey +
        " NYRA_VALIDATION_BASE_URL=" + validation.base_url() +
        " NYRA_VALIDATION_ACCESS_ID=bench-station" + " NYRA_VALIDATION_SECRET=bench-secret";
    for (const std::string bench : {"usbc", "hdmi"}) {
        SCOPED_TRACE(bench);
        const auto before = reports.bodies().size();
        const auto r = run(bench, "--json run --user Tess", services);
        if (r.err.find("Failed to verify Nyra: Failed to fetch computer info") != std::string::npos)
            GTEST_SKIP() << "this machine has no network interface with a MAC address";
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::size_t tests = bench == "usbc" ? 19 : 15;
        EXPECT_NE(r.err.find(std::to_string(tests) + " tests: " + std::to_string(tests) +
                             " passed, 0 failed, 0 skipped; report uploaded"),
                  std::string::npos)
            << r.err;
        ASSERT_EQ(reports.bodies().size(), before + 1);
        const auto printed = nlohmann::json::parse(r.out);
        EXPECT_EQ(printed, nlohmann::json::parse(reports.bodies().back()));
        EXPECT_EQ(printed["report_type"], "nyra");
        ASSERT_EQ(printed["contents"]["Nyra"]["tests"].size(), tests) << printed.dump(2);
        for (const auto& test : printed["contents"]["Nyra"]["tests"])
            EXPECT_EQ(test["result"], "Success") << test.dump();
    }
    EXPECT_EQ(validation.requests(), 2);
    EXPECT_TRUE(validation.signed_requests());
    EXPECT_EQ(Outbox(outbox_folder()).waiting(), 0u);
}

// Without any service settings the emulated bench brings its own: the run passes, the bench's
// report service keeps the report as a file (the one --json prints), and nothing waits; a unit
// whose receipt the scenario refuses fails Verify Genuine. The report is the one the Windows
// build gives for the same run (the stored normal form both compare with).
TEST_F(RunCommand, OnTheBenchWithoutSettingsTheBenchsOwnServicesAnswer) {
    const auto received = home_.path() / "data" / "Marovane" / "bench" / "received-reports";
    // The update image is the bench's own.
    fs::remove_all(home_.path() / "data" / "Marovane" / "firmware");
    const auto r = run("usbc",
                       "--json run --user 'J\xC3\xBCrgen \xC3\x85"
                       "berg'");
    if (r.err.find("Failed to verify Nyra: Failed to fetch computer info") != std::string::npos)
        GTEST_SKIP() << "this machine has no network interface with a MAC address";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("19 tests: 19 passed, 0 failed, 0 skipped; report uploaded"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("emulated bench: reports go to its own report service, which keeps them "
                         "in " +
                         received.string()),
              std::string::npos)
        << r.err;
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(received)) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    std::ifstream in(kept[0]);
    EXPECT_EQ(nlohmann::json::parse(in), nlohmann::json::parse(r.out));
    EXPECT_EQ(nyra_tool_tests::report_normal_form(nlohmann::json::parse(r.out)),
              nyra_tool_tests::bench_run_report_fixture());
    EXPECT_FALSE(fs::exists(outbox_folder()));

    const auto refused = run(scenario("usbc-not-genuine.json"), "run --user Tess --selector 2");
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_NE(refused.out.find("Failure  1 Verify Genuine: Failed to verify Nyra: Nyra reported "
                               "invalid from server"),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.err.find("report uploaded"), std::string::npos) << refused.err;
}

// The report is the run's record: written to the outbox before the first byte goes to the
// service, so a station killed while the service holds the connection loses nothing, and the
// report goes out later under the identifier the service saw the first time.
TEST_F(RunCommand, KilledDuringTheUploadTheReportStaysAndKeepsItsIdentifier) {
    nyra_test_support::LoopbackService service{nyra_test_support::LoopbackService::Scheme::Http};
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    bool hold = true;
    service.on("POST", "/api/reports", [&](const nyra_test_support::ServiceRequest&) {
        std::unique_lock lock(mutex);
        // Holds the connection open (never longer than the test may take).
        if (hold) cv.wait_for(lock, 60s, [&] { return released; });
        return nyra_test_support::ServiceAnswer{200, R"({"success":true,"report_id":"r-1"})"};
    });
    const auto release = [&] {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    };
    const std::string services =
        " NYRA_REPORT_BASE_URL=" + service.base_url() + " NYRA_REPORT_FUNCTION_KEY=" + kKey;
    const auto pid = start("usbc", "run --user Tess --selector 3", services);
    ASSERT_GT(pid, 0);
    const bool asked = service.wait_for_requests(1, 60s);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    release();
    ASSERT_TRUE(asked) << "the run never sent its report";
    EXPECT_TRUE(WIFSIGNALED(status));

    const auto first = service.received().at(0);
    const auto listing = Outbox(outbox_folder()).list();
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].kind, "nyra");
    EXPECT_EQ(listing.entries[0].body, first.body);
    EXPECT_FALSE(first.header("Idempotency-Key").empty());
    EXPECT_EQ(listing.entries[0].id, first.header("Idempotency-Key"));

    {
        std::lock_guard lock(mutex);
        hold = false;
    }
    const auto sent = nyra_test_support::run_shell(
        environment("usbc", services) + " '" + NYRA_TOOL_PATH + "' outbox send", home_.path());
    EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
    const auto received = service.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].body, first.body);
    EXPECT_EQ(received[1].header("Idempotency-Key"), first.header("Idempotency-Key"));
    EXPECT_EQ(Outbox(outbox_folder()).waiting(), 0u);
}

// A report neither delivered nor kept is not "waiting": the tool says it is lost, names the
// folder and the reason, and ends with an exit code of its own.
TEST_F(RunCommand, AReportThatCannotBeKeptOrDeliveredIsLostAndSaidSo) {
    // A file where the outbox folder should be: nothing can be kept there.
    fs::create_directories(outbox_folder().parent_path());
    std::ofstream(outbox_folder()) << "in the way";
    // The service is down; the emulated bench's own would stand in only for a service that is
    // not configured at all.
    nyra_test_support::ClosedPort closed;
    {
        const std::string services = " NYRA_REPORT_BASE_URL=" + closed.base_url() +
                                     " NYRA_REPORT_FUNCTION_KEY=" + std::string(kKey);
        const auto r = run("usbc", "run --user Tess --selector 3", services);
        EXPECT_EQ(r.exit_code, 3) << r.err;
        EXPECT_NE(
            r.err.find("3 tests: 3 passed, 0 failed, 0 skipped; REPORT LOST: not delivered ("),
            std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("not kept in the outbox " + outbox_folder().string() +
                             " (cannot create the outbox folder"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("report waiting in the outbox"), std::string::npos) << r.err;
    }
}

}  // namespace
