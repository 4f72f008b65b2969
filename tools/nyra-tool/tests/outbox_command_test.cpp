// nyra-tool outbox list|send, run as an engineer runs it, against the outbox of a scratch data
// folder and a report service on loopback (plain HTTP, which the settings allow for loopback
// addresses).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/tool_run.hpp"
#include "orvik_reporting/outbox.hpp"
#include "report_service.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nyra_test_support::ToolRun;
using nyra_tool_tests::kKey;
using nyra_tool_tests::PlainReportService;
using orvik_reporting::outbox::Outbox;
using orvik_reporting::outbox::Timestamp;

class OutboxCommand : public ::testing::Test {
  protected:
    // The folder the tool uses for the data folder below `home_`.
    fs::path outbox_folder() const { return home_.path() / "data" / "Marovane" / "outbox"; }

    void seed() {
        Outbox box(outbox_folder(), {}, [this] { return now_; });
        ASSERT_TRUE(box.keep("nyra", "", R"({"report_type":"nyra","n":1})", "refused"));
        now_ += 1s;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(box.keep("sysinfo", "open failed", R"({"report_type":"sysinfo","n":2})",
                                 "ServerError(\"Invalid Response: busy\")"));
            now_ += 500ms;
        }
    }

    ToolRun run(const std::string& arguments, const std::string& service_url = {}) {
        const auto home = home_.path().string();
        std::string env = "env -i HOME='" + home + "' XDG_DATA_HOME='" + home +
                          "/data' XDG_CONFIG_HOME='" + home + "/config'";
        if (!service_url.empty())
            env += " NYRA_REPORT_BASE_URL=" + service_url + " NYRA_REPORT_FUNCTION_KEY=" + kKey;
        return nyra_test_support::run_shell(env + " '" + NYRA_TOOL_PATH + "' " + arguments,
                                            home_.path());
    }

    nyra_test_support::TempFolder home_{"nyra-tool-outbox"};
    Timestamp now_ = Timestamp{} + 1765799112s;  // 2025-12-15T11:45:12Z
};

TEST_F(OutboxCommand, ListShowsWhatWaitsOldestFirstAndNamesUnreadableFiles) {
    const auto empty = run("outbox list");
    EXPECT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_NE(empty.out.find("0 reports waiting\n"), std::string::npos) << empty.out;

    seed();
    {
        std::FILE* f = std::fopen((outbox_folder() / "broken.json").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("{\"outbox_entry\":1", f);
        std::fclose(f);
    }
    const auto r = run("outbox list");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto test_report = r.out.find("  test report of 2025-12-15T11:45:12Z, ");
    const auto error_report =
        r.out.find("  error report of 2025-12-15T11:45:13Z, 3 times until 2025-12-15T11:45:14Z, ");
    ASSERT_NE(test_report, std::string::npos) << r.out;
    ASSERT_NE(error_report, std::string::npos) << r.out;
    EXPECT_LT(test_report, error_report);
    EXPECT_NE(r.out.find("    last failure: ServerError(\"Invalid Response: busy\")\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("2 reports waiting\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("broken.json is unreadable (not JSON); moved to "), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(outbox_folder() / "corrupt" / "broken.json"));
}

TEST_F(OutboxCommand, SendDeliversOldestFirstAndKeepsWhatWasRefused) {
    PlainReportService service;
    seed();
    service.answer_with(503);
    const auto refused = run("outbox send", service.base_url());
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.out.find("not sent "), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("0 sent, 2 waiting\n"), std::string::npos) << refused.out;
    // Stopped at the first refusal: the second was not tried.
    EXPECT_EQ(service.bodies().size(), 1u);

    service.answer_with(201);
    const auto sent = run("outbox send", service.base_url());
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_NE(sent.out.find("2 sent, 0 waiting\n"), std::string::npos) << sent.out;
    EXPECT_EQ(service.bodies(), (std::vector<std::string>{R"({"report_type":"nyra","n":1})",
                                                          R"({"report_type":"nyra","n":1})",
                                                          R"({"report_type":"sysinfo","n":2})"}));
    EXPECT_TRUE(fs::is_empty(outbox_folder()));
}

TEST_F(OutboxCommand, SendWithoutAServiceSendsNothing) {
    seed();
    const auto r = run("outbox send");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("nothing sent, the report service is not configured "
                         "(report_base_url is empty); 2 reports waiting"),
              std::string::npos)
        << r.err;
}

TEST_F(OutboxCommand, CommandLineMistakes) {
    for (const char* args : {"outbox", "outbox flush", "outbox list extra", "outbox send --all"}) {
        SCOPED_TRACE(args);
        const auto r = run(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("Try 'nyra-tool --help'."), std::string::npos) << r.err;
    }
}

}  // namespace
