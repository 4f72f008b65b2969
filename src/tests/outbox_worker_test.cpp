// A report the service never got is not lost: the worker's run ends while the report service is
// down, the report waits in the outbox, and the next start delivers it to the service (a real
// HTTPS server on loopback). A window closed while that sending stalls ends without waiting for
// the service, and the report waits for the start after.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>

#include <nlohmann/json.hpp>

#include "nyra_manager/nyra_manager.hpp"
#include "nyra_manager/reporting.hpp"
#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/loopback_service.hpp"
#include "orvik_http/http.hpp"
#include "orvik_logger/logger.hpp"
#include "report_service.hpp"
#include "scripted_ports.hpp"

namespace nyra_test_gui::testing {
namespace {

namespace reporting = nyra_manager::reporting;
constexpr const char* kKey = "Zq3vN8xRk2LpW7sYt4HjC6mBd9FgA1eUo5iKr0nXyTcVbQwMzPlOsDhJ";

class FixedProfile final : public orvik_sysinfo::SystemProfile {
  public:
    orvik_sysinfo::OsInfo collect_os_info() override {
        return {orvik_sysinfo::Platform::Linux, "Debian GNU/Linux", "12", "6.1.0"};
    }
    std::expected<orvik_sysinfo::MachineInfo, orvik_sysinfo::SysinfoError> collect_machine_info()
        override {
        return orvik_sysinfo::MachineInfo{};
    }
};

reporting::ReportService service_at(const std::string& base_url, const std::string& ca_file,
                                    std::shared_ptr<orvik_reporting::outbox::Outbox> outbox) {
    reporting::ReportService service;
    service.profile = std::make_shared<FixedProfile>();
    service.client.emplace(base_url, kKey,
                           std::make_shared<orvik_http::SystemHttpPost>(
                               orvik_http::SystemHttpPost::Timeouts{10s, 30s}, ca_file));
    service.outbox = std::move(outbox);
    return service;
}

// Runs one unit through the worker, as the window does, until Finished.
void run_one_unit(nm::WorkerPorts ports, orvik_core::Clock& clock) {
    nm::NyraManager manager(std::move(ports), clock);
    manager.start();
    manager.send(nm::command::SetUser{
        OperatorRecord{"Alice", "alice@example.com", "0f8fad5b-uuid", "NYRA_USBC"}});
    auto [tx, rx] = orvik_core::channel<nm::WorkerMessage>();
    manager.send(nm::command::Start{std::move(tx)});
    for (;;) {
        const auto r = await_message(rx);
        ASSERT_TRUE(std::holds_alternative<nm::WorkerMessage>(r)) << label(r);
        const auto l = label(r);
        if (l == "TestList") manager.send(nm::command::StartTests{});
        if (l == "Finished") return;
    }
}

TEST(WorkerOutbox, ReportOfARunWhileTheServiceIsDownIsSentAtTheNextStart) {
    nyra_test_support::TempFolder folder("nyra-worker-outbox");
    orvik_reporting::testing::ReportService service;
    TestClock clock;
    auto script = std::make_shared<Script>(clock);
    script->tests = {
        {"Identity", "Any", Ends::Success, 120ms, "Firmware 1.4.2"},
        {"Write EDID", "Screen A", Ends::Failure, 2s, "Page 3 refused"},
    };
    {
        // This start: the service is down.
        nyra_test_support::ClosedPort down;
        auto outbox = std::make_shared<orvik_reporting::outbox::Outbox>(folder.path());
        auto ports = scripted_ports(script, std::make_shared<RecordingReports>(clock));
        ports.reports = std::make_shared<reporting::ServiceReportSink>(
            service_at(down.base_url(), service.ca_file(), outbox));
        run_one_unit(std::move(ports), clock);
        ASSERT_EQ(outbox->waiting(), 1u);
    }
    EXPECT_TRUE(service.received().empty());

    // The next start, with the service back.
    auto outbox = std::make_shared<orvik_reporting::outbox::Outbox>(folder.path());
    const auto kept = outbox->list().entries;
    ASSERT_EQ(kept.size(), 1u);
    const auto summary =
        reporting::send_waiting_reports(service_at(service.base_url(), service.ca_file(), outbox));
    EXPECT_EQ(summary.delivered, 1u);
    EXPECT_EQ(outbox->waiting(), 0u);

    const auto received = service.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].function_key, kKey);
    EXPECT_EQ(received[0].body, kept[0].body);
    const auto report = nlohmann::json::parse(received[0].body);
    EXPECT_EQ(report["report_type"], "nyra");
    EXPECT_EQ(report["user"]["name"], "Alice");
    const auto& run = report["contents"]["Nyra"];
    EXPECT_EQ(run["result_summary"], "FAIL: Write EDID, ");
    ASSERT_EQ(run["tests"].size(), 2u);
    EXPECT_EQ(run["tests"][0]["name"], "Identity");
    EXPECT_EQ(run["tests"][1]["details"], "Page 3 refused");
}

// The window's start-up thread is stopped while the service holds back its answer to the
// waiting report: the thread ends long before the upload's 30 s time-out, and the report stays.
TEST(WorkerOutbox, ClosingWhileAWaitingReportsUploadStallsEndsPromptlyAndKeepsTheReport) {
    constexpr auto kHangGuard = 5s;  // far below the upload's time-out
    nyra_test_support::TempFolder home("nyra-resend-stop");
    nyra_test_support::LoopbackService service(nyra_test_support::LoopbackService::Scheme::Http);
    ASSERT_TRUE(service.running());
    service.answer("POST", "/api/reports",
                   {200, R"({"success":true,"report_id":"r-1","details":null})"});
    service.hold_answers();
    auto outbox =
        std::make_shared<orvik_reporting::outbox::Outbox>(reporting::outbox_folder(home.path()));
    ASSERT_TRUE(outbox->keep("nyra", "", R"({"report_type":"nyra"})", "earlier failure"));
    const auto kept = outbox->list().entries;
    ASSERT_EQ(kept.size(), 1u);

    // The window's sink, as the station builds it: the real client with its time-outs.
    nyra::settings::Settings settings;
    settings.report_base_url = service.base_url();
    settings.report_function_key = kKey;
    orvik_logger::ScopedCapture capture;
    auto resend = reporting::start_sending_waiting_reports(
        reporting::make_report_sink(settings, nullptr, outbox));
    ASSERT_TRUE(service.wait_for_requests(1));
    EXPECT_EQ(service.received()[0].body, kept[0].body);

    const auto closing = std::chrono::steady_clock::now();
    auto ended = std::async(std::launch::async, [&] {
        resend.request_stop();
        resend.join();
    });
    ASSERT_EQ(ended.wait_for(kHangGuard), std::future_status::ready)
        << "the start-up thread waited for the service";
    std::printf(
        "[ closing ] the start-up thread ended %.0f ms after the stop\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closing)
            .count());

    const auto left = outbox->list().entries;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].file_name, kept[0].file_name);
    EXPECT_EQ(left[0].body, kept[0].body);
    EXPECT_TRUE(capture.contains_text("Invalid Response: cancelled"));
    EXPECT_TRUE(capture.contains_text("1 report still wait in the outbox"));
}

}  // namespace
}  // namespace nyra_test_gui::testing
