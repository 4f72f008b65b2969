// The report upload carries the machine profile of the host it runs on: the sink the tool makes
// at start, pointed at a report service on loopback HTTP, sends what the host's collector reads,
// with the monitors of the display backend in use (here the emulated HDMI bench).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nyra_manager/reporting.hpp"
#include "nyra_sim/bench.hpp"
#include "nyra_test_support/loopback_service.hpp"
#include "orvik_core/clock.hpp"
#include "orvik_sysinfo/linux.hpp"

namespace nyra_test_gui::nyra_manager::reporting {
namespace {

using namespace std::chrono_literals;

TEST(ReportProfile, UploadCarriesTheHostsProfileAndTheBenchsMonitors) {
    // POST /api/reports on 127.0.0.1, accepting every report.
    nyra_test_support::LoopbackService service(nyra_test_support::LoopbackService::Scheme::Http);
    service.answer("POST", "/api/reports",
                   {200, R"({"success":true,"report_id":"r-1","details":"ok"})"});
    orvik_core::VirtualClock clock;
    auto bench = nyra::sim::Bench::preset("hdmi", clock);
    ASSERT_TRUE(bench.has_value());
    nyra::settings::Settings settings;
    settings.report_base_url = service.base_url();
    settings.report_function_key = "loopback-key";

    const auto sink = make_report_sink(settings, bench->host());
    nyra::device::DeviceInfo unit;
    unit.unit_type = nyra::device::UnitType::Hdmi;
    sink->send_test_report({{"Identity", "", 1s, test_list::status::Success{}, 1}}, unit,
                           {"Ada Lovelace", "ada@example.com", "0b6f-uuid", "NYRA_HDMI"}, 2s);

    const auto received = service.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, "/api/reports");
    const auto sent = nlohmann::ordered_json::parse(received[0].body);

    // The same collector over the same sources gives the same profile.
    orvik_sysinfo::os::linux_os::LinuxSystemProfile host("/", std::nullopt, bench->host());
    const auto machine = host.collect_machine_info();
    ASSERT_TRUE(machine.has_value()) << orvik_sysinfo::debug(machine.error());
    EXPECT_EQ(sent["os"], orvik_sysinfo::to_json(host.collect_os_info()));
    EXPECT_EQ(sent["machine"], orvik_sysinfo::to_json(*machine));

    // Not a default record: this machine's processors and memory, and the bench's monitor
    // with what its emulated unit answers over DDC/CI (luminance and VCP version of the six).
    EXPECT_EQ(sent["os"]["platform"], "Linux");
    EXPECT_GE(sent["machine"]["cpu_info"]["logical_core_count"].get<unsigned>(), 1u);
    EXPECT_GT(sent["machine"]["total_memory_bytes"].get<std::uint64_t>(), 0u);
    ASSERT_EQ(sent["machine"]["monitors"].size(), 1u);
    const auto& monitor = sent["machine"]["monitors"][0];
    EXPECT_EQ(monitor["name"], "Nyra Zero");
    EXPECT_EQ(monitor["vendor_info"]["vendor_id"], "ZKR");
    EXPECT_EQ(monitor["vcp_info"].dump(),
              R"({"capabilities_success":true,"opcode_successes":{"2":false,"16":true,)"
              R"("82":false,"200":false,"201":false,"223":true}})");
}

}  // namespace
}  // namespace nyra_test_gui::nyra_manager::reporting
