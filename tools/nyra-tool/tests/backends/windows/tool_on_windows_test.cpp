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
