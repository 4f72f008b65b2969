// A report the service never got is not lost: the worker's run ends while the report service is
// down, the report waits in the outbox, and the next start delivers it to the service (a real
// HTTPS server on loopback).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "nyra_manager/nyra_manager.hpp"
#include "nyra_manager/reporting.hpp"
#include "nyra_test_support/loopback.hpp"
#include "orvik_http/http.hpp"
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
                           std::make_shared<orvik_http::CurlHttpPost>(
                               orvik_http::CurlHttpPost::Timeouts{10s, 30s}, ca_file));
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

}  // namespace
}  // namespace nyra_test_gui::testing
