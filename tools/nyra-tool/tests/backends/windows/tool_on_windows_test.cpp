// nyra-tool.exe as an engineer runs it on a Windows PC, on the emulated bench: a whole run whose
// report reaches a report service on loopback (the bench's own validation service checks the
// signed genuineness requests), the unit commands, the host's monitors, the machine profile and
// the diagnostics archive. The emulated units' state is a file of each test's own; the station's
// folders are the user's known folders (under Wine, the prefix's), which the runs share.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nyra_test_support/loopback_service.hpp"
#include "nyra_test_support/portable.hpp"
#include "nyra_test_support/program_run.hpp"
#include "orvik_core/utf8.hpp"
#include "report_normal_form.hpp"

namespace {

namespace fs = std::filesystem;
using nyra_test_support::EnvironmentChanges;
using nyra_test_support::ProgramRun;

constexpr const char* kKey = "Wv7pQ2sLk9TzR4nXc8YhB3mJd6GfA1eUo5iKr0";

class ToolOnWindows : public ::testing::Test {
  protected:
    ToolOnWindows() { reports_.answer("POST", "/api/reports", {200, R"({"success":true})"}); }

    ProgramRun tool(const std::vector<std::string>& arguments, EnvironmentChanges environment) {
        environment.emplace("NYRA_SIM_CLOCK", "virtual");
        environment.emplace("NYRA_SIM_STATE", (profile_.path() / "units.json").string());
        for (const char* name :
             {"NYRA_REPORT_BASE_URL", "NYRA_REPORT_FUNCTION_KEY", "NYRA_VALIDATION_BASE_URL",
              "NYRA_VALIDATION_ACCESS_ID", "NYRA_VALIDATION_SECRET", "NYRA_LOG"})
            environment.emplace(name, std::nullopt);
        const auto scratch = scratch_.path() / std::to_string(runs_++);
        fs::create_directories(scratch);
        auto run = nyra_test_support::run_program(NYRA_TOOL_PATH, arguments, environment, scratch);
        EXPECT_EQ(run.start_error, "");
        return run;
    }

    EnvironmentChanges bench(const std::string& kind) const {
        return {{"NYRA_SIMULATOR", kind},
                {"NYRA_REPORT_BASE_URL", reports_.base_url()},
                {"NYRA_REPORT_FUNCTION_KEY", kKey}};
    }

    nyra_test_support::TempDir profile_{"nyra_tool_units"};
    nyra_test_support::TempDir scratch_{"nyra_tool_scratch"};
    nyra_test_support::LoopbackService reports_{nyra_test_support::LoopbackService::Scheme::Http};
    int runs_ = 0;
};

// The operator's name has letters beyond ASCII: it reaches the report only when the tool reads
// its wide command line.
TEST_F(ToolOnWindows, BenchRunPassesEveryTestAndUploadsItsReport) {
    const std::string user =
        "J\xC3\xBCrgen \xC3\x85"
        "berg";
    const auto r = tool({"run", "--user", user, "--json"}, bench("usbc"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("19 tests: 19 passed, 0 failed, 0 skipped; report uploaded"),
              std::string::npos)
        << r.err;

    // The run's report is the one printed; a report an earlier run left in the shared outbox
    // would be sent before it.
    const auto printed = nlohmann::json::parse(r.out);
    const auto received = reports_.received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().path, "/api/reports");
    EXPECT_FALSE(received.back().header("Idempotency-Key").empty());
    const auto report = nlohmann::json::parse(received.back().body);
    EXPECT_EQ(report, printed);
    EXPECT_EQ(report["report_type"], "nyra");
    const auto& tests = report["contents"]["Nyra"]["tests"];
    ASSERT_EQ(tests.size(), 19u) << report.dump(2);
    for (const auto& test : tests) EXPECT_EQ(test["result"], "Success") << test.dump();
    EXPECT_EQ(report["user"]["name"], user);
    // The same report as the Linux build's for the same run.
    EXPECT_EQ(nyra_tool_tests::report_normal_form(report),
              nyra_tool_tests::bench_run_report_fixture());
}

// The unit commands on the bench's USB-C unit, and the traffic --trace shows.
TEST_F(ToolOnWindows, UnitCommandsAndTheirTrace) {
    const auto detect = tool({"detect"}, bench("usbc"));
    EXPECT_EQ(detect.exit_code, 0) << detect.err;
    EXPECT_EQ(nyra_test_support::without_carriage_returns(detect.out),
              "USB-C  /dev/hidraw-sim0  serial SIM-USBC-0001  2e8a:0003 Marovane Nyra USB-C\n");

    const auto info = tool({"--json", "info"}, bench("usbc"));
    ASSERT_EQ(info.exit_code, 0) << info.err;
    const auto unit = nlohmann::json::parse(info.out);
    EXPECT_EQ(unit["running_version"]["text"], "1.4.0 (12) 0") << info.out;

    // The trace on standard error: the identity read, then the LED report, each with its bytes;
    // the result on standard output.
    const auto led = tool({"led", "flash", "--trace"}, bench("usbc"));
    ASSERT_EQ(led.exit_code, 0) << led.err;
    EXPECT_EQ(nyra_test_support::without_carriage_returns(led.out),
              "USB-C /dev/hidraw-sim0 (serial SIM-USBC-0001): LED flash\n");
    const std::string trace = led.err;
    const auto identity = trace.find("USB-C  get-feature   E0  E0 00 00 00 01");
    const auto write = trace.find("USB-C  write         E1  E1 08 01");
    ASSERT_NE(identity, std::string::npos) << trace;
    ASSERT_NE(write, std::string::npos) << trace;
    EXPECT_LT(identity, write);
}

// The bench's monitor, listed and probed over its DDC/CI channel; the machine profile is this
// system's (Wine's) own, read through WMI and the registry.
TEST_F(ToolOnWindows, MonitorsAndProfileOnTheBench) {
    const auto monitors = tool({"monitors", "--json"}, bench("hdmi"));
    ASSERT_EQ(monitors.exit_code, 0) << monitors.err;
    const auto listed = nlohmann::json::parse(monitors.out);
    ASSERT_EQ(listed.size(), 1u) << monitors.out;
    EXPECT_EQ(listed[0]["name"], "Nyra Zero");
    EXPECT_EQ(listed[0]["vendor"], "ZKR");
    EXPECT_EQ(listed[0]["ddc_ci"], true);

    const auto profile = tool({"profile", "--json"}, bench("hdmi"));
    ASSERT_EQ(profile.exit_code, 0) << profile.err;
    const auto j = nlohmann::json::parse(profile.out);
    EXPECT_EQ(j["os"]["platform"], "Windows") << profile.out;
    EXPECT_GT(j["machine"]["cpu_info"]["logical_core_count"].get<int>(), 0);
    EXPECT_GT(j["machine"]["total_memory_bytes"].get<std::uint64_t>(), 0u);
    ASSERT_EQ(j["machine"]["monitors"].size(), 1u);
    EXPECT_EQ(j["machine"]["monitors"][0]["name"], "Nyra Zero");
    EXPECT_EQ(j["machine"]["monitors"][0]["vcp_info"]["capabilities_success"], true);
}

// The archive's path is printed; the archive is there. (Its entries are the reporter's own
// tests' business.)
TEST_F(ToolOnWindows, DiagnosticsPrintsTheArchivesPath) {
    const auto r = tool({"diagnostics"}, bench("usbc"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string path = nyra_test_support::without_carriage_returns(r.out);
    while (!path.empty() && path.back() == '\n') path.pop_back();
    ASSERT_TRUE(path.ends_with(".zip")) << r.out;
    const fs::path archive = fs::path(orvik_core::wide_from_utf8(path));
    EXPECT_TRUE(fs::is_regular_file(archive)) << path;
    EXPECT_GT(fs::file_size(archive), 0u);
    std::error_code ec;
    fs::remove_all(archive.parent_path(), ec);
}

}  // namespace
