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
    EXPECT_NE(empty.out.find("0 reports waiting, 0 refused\n"), std::string::npos) << empty.out;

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
    EXPECT_NE(r.out.find("2 reports waiting, 0 refused\n"), std::string::npos) << r.out;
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
    EXPECT_NE(refused.out.find("0 sent, 2 waiting, 0 refused\n"), std::string::npos) << refused.out;
    // The service is down: the round stopped at the first report.
    EXPECT_EQ(service.bodies().size(), 1u);

    service.answer_with(201);
    const auto sent = run("outbox send", service.base_url());
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_NE(sent.out.find("2 sent, 0 waiting, 0 refused\n"), std::string::npos) << sent.out;
    EXPECT_EQ(service.bodies(), (std::vector<std::string>{R"({"report_type":"nyra","n":1})",
                                                          R"({"report_type":"nyra","n":1})",
                                                          R"({"report_type":"sysinfo","n":2})"}));
    EXPECT_EQ(Outbox(outbox_folder()).waiting(), 0u);
}

// Each listed report shows why it waits now: a round that found the service down stops at the
// first report, and the reports behind it wait for that same outage, not for whatever failed
// when they were last tried.
TEST_F(OutboxCommand, ListShowsTheLatestFailureOfEveryWaitingReport) {
    PlainReportService service;
    seed();  // kept as "refused" and "busy"
    service.answer_with(503);
    const auto down = run("outbox send", service.base_url());
    EXPECT_EQ(down.exit_code, 1);
    ASSERT_EQ(service.bodies().size(), 1u);

    const auto listed = run("outbox list");
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    std::vector<std::string> reasons;
    for (std::size_t at = listed.out.find("last failure: "); at != std::string::npos;
         at = listed.out.find("last failure: ", at + 1))
        reasons.push_back(listed.out.substr(at, listed.out.find('\n', at) - at));
    ASSERT_EQ(reasons.size(), 2u) << listed.out;
    // The first took the service's answer in place of "refused"; the second, never reached,
    // waits for the same and no longer shows the "busy" it was kept with.
    EXPECT_TRUE(reasons[0].starts_with("last failure: ServerError(")) << listed.out;
    EXPECT_EQ(reasons[1], reasons[0]) << listed.out;
}

// A report the service refuses (a bad key, a body it will not take) moves aside; the others
// still go out. It is listed, and sent again only when asked.
TEST_F(OutboxCommand, RefusedReportsMoveAsideAndAreRetriedWhenAsked) {
    PlainReportService service;
    seed();
    service.answer_with(403);
    const auto refused = run("outbox send", service.base_url());
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.out.find("0 sent, 0 waiting, 2 refused\n"), std::string::npos) << refused.out;
    EXPECT_NE(refused.err.find("then 'nyra-tool outbox send --retry-refused'"), std::string::npos)
        << refused.err;
    EXPECT_EQ(service.bodies().size(), 2u);

    const auto listed = run("outbox list");
    EXPECT_NE(listed.out.find("refused/"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("    refused with status 403: Invalid Response: "), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("0 reports waiting, 2 refused\n"), std::string::npos) << listed.out;

    service.answer_with(200);
    const auto again = run("outbox send", service.base_url());
    EXPECT_NE(again.out.find("0 sent, 0 waiting, 2 refused\n"), std::string::npos) << again.out;
    EXPECT_EQ(service.bodies().size(), 2u);
    const auto retried = run("outbox send --retry-refused", service.base_url());
    EXPECT_EQ(retried.exit_code, 0) << retried.out << retried.err;
    EXPECT_NE(retried.out.find("2 sent, 0 waiting, 0 refused\n"), std::string::npos) << retried.out;
    EXPECT_EQ(service.bodies().size(), 4u);
}

// While another process sends (the window at its start), `outbox send` sends nothing and says
// so, rather than sending the same reports a second time.
TEST_F(OutboxCommand, SendWhileAnotherSenderHasTheOutboxSaysBusy) {
    PlainReportService service;
    seed();
    auto held = orvik_reporting::outbox::try_lock_folder(outbox_folder(), 0ms);
    ASSERT_TRUE(held.has_value()) << held.error();
    const auto r = run("outbox send", service.base_url());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("nothing sent: busy: another process is sending"), std::string::npos)
        << r.err;
    EXPECT_TRUE(service.bodies().empty());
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
