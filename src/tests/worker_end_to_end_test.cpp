// A unit tested end to end through the worker and its production ports, in-process: the
// emulated bench on virtual time, a report service and a validation service on loopback HTTPS.
// The validation service checks each request's signature with its own OpenSSL calls.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend_selection.hpp"
#include "device_ports.hpp"
#include "nyra_genuine/mac_address.hpp"
#include "nyra_manager/nyra_manager.hpp"
#include "nyra_manager/reporting.hpp"
#include "nyra_test_support/loopback.hpp"
#include "orvik_http/http.hpp"
#include "orvik_sysinfo/system_profile.hpp"
#include "report_service.hpp"
#include "scripted_ports.hpp"
#include "service.hpp"

namespace nyra_test_gui::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using Json = nlohmann::json;

constexpr const char* kAccessId = "station-7";
constexpr const char* kSecret = "c2VjcmV0LXNpZ25pbmcta2V5LWZvci10ZXN0cw==";
constexpr const char* kFunctionKey = "Zq3vN8xRk2LpW7sYt4HjC6mBd9FgA1eUo5iKr0nXyTcVbQwMzPlOsDhJ";

/// Report dates from the virtual clock, kept so that a test can see when each report was built.
class ReportTimes {
  public:
    orvik_reporting::orvik_report::ReportBuilder::Now stamp(orvik_core::Clock& clock) {
        return [this, &clock] {
            const auto at = clock.now();
            std::lock_guard lock(mutex_);
            built_.push_back(at);
            return orvik_reporting::orvik_report::Timestamp{} + std::chrono::hours(24 * 20000) +
                   at.time_since_epoch();
        };
    }
    std::vector<Instant> built() const {
        std::lock_guard lock(mutex_);
        return built_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Instant> built_;
};

/// A bench, both services and a worker built from the production ports, as the window does.
class WorkerEndToEnd : public ::testing::Test {
  protected:
    void start_on(const std::string& simulator) {
        auto selected = select_backends({simulator, {}, {}}, clock, RealBackendMakers{});
        ASSERT_TRUE(selected) << selected.error();
        backends = std::make_shared<Backends>(std::move(*selected));

        nyra::settings::Settings settings;
        settings.validation_base_url = validation.base_url();
        settings.validation_access_id = kAccessId;
        settings.validation_secret = kSecret;
        auto setup = device_worker_setup(*backends, settings, clock);
        ASSERT_NE(setup.validator, nullptr);
        // The same client, trusting the loopback certificate and with a fixed MAC address.
        auto client = std::make_shared<nyra_genuine::quask::Client>(
            nyra_genuine::quask::service_config(settings),
            nyra_genuine::quask::make_service_http(certificate.ca_file()),
            std::make_unique<nyra_genuine::quask::FixedMacAddressLookup>(
                nyra_genuine::quask::MacAddress{0x02, 0x00, 0x5e, 0x10, 0x20, 0x30}));
        setup.validator = client;
        setup.environment.validator = client.get();
        setup.environment.firmware_folders = {firmware.path(), firmware.path() / "none"};

        nm::reporting::ReportService service;
        service.profile = orvik_sysinfo::platform_system_profile(backends->display);
        service.client.emplace(reports.base_url(), kFunctionKey,
                               std::make_shared<orvik_http::SystemHttpPost>(
                                   orvik_http::SystemHttpPost::Timeouts{}, reports.ca_file()));
        service.now = report_times.stamp(clock);
        auto sink = std::make_shared<nm::reporting::ServiceReportSink>(std::move(service));

        manager = std::make_unique<nm::NyraManager>(
            device_worker_ports(std::move(setup), std::move(sink)), clock);
        manager->start();
        manager->send(nm::command::SetUser{user});
        auto [tx, rx] = orvik_core::channel<nm::WorkerMessage>();
        manager->send(nm::command::Start{std::move(tx)});
        ui.emplace(std::move(rx));
    }

    /// Receives until the first message labelled `last`, applying every row as the window does.
    std::vector<std::string> receive_until(const std::string& last) {
        std::vector<std::string> labels;
        for (;;) {
            auto r = await_message(*ui);
            const auto l = label(r);
            if (l != "NyraDeviceReady" || labels.empty() || labels.back() != l) labels.push_back(l);
            if (const auto* m = std::get_if<nm::WorkerMessage>(&r)) {
                if (const auto* list = std::get_if<nm::message::TestList>(m)) rows = list->rows;
                if (const auto* s = std::get_if<nm::message::TestStarted>(m))
                    test_list::update(rows, s->index, s->row);
                if (const auto* p = std::get_if<nm::message::TestProgress>(m))
                    progress.push_back({rows.at(p->index).name, p->percent});
                if (const auto* w = std::get_if<nm::message::TestWaiting>(m)) {
                    const auto& row = rows.at(w->index);
                    EXPECT_EQ(row.status, test_list::RowStatus{test_list::status::Running{}})
                        << "a wait of a test that is not running: " << test_list::debug(row);
                    waits.push_back({row.name, nyra::device::to_string(w->wait)});
                }
                if (const auto* f = std::get_if<nm::message::TestFinished>(m)) {
                    test_list::update(rows, f->index, f->row);
                    plain_names.push_back(f->row.name);
                }
            } else {
                return labels;
            }
            if (l == last) return labels;
        }
    }

    void TearDown() override { manager.reset(); }

    orvik_core::VirtualClock clock;
    nyra_test_support::LoopbackCertificate certificate;
    orvik_reporting::testing::ReportService reports;
    nyra_genuine::testing::ValidationService validation{certificate, kAccessId, kSecret};
    nyra_test_support::TempFolder firmware{"nyra-e2e-firmware"};
    ReportTimes report_times;
    std::shared_ptr<Backends> backends;
    OperatorRecord user{"Ada Lovelace", "ada@example.com", "0b6f6c1e-uuid", "NYRA_USBC"};
    std::unique_ptr<nm::NyraManager> manager;
    std::optional<orvik_core::Receiver<nm::WorkerMessage>> ui;
    /// The progress list as the window holds it, and the plain names of the ended tests.
    std::vector<test_list::TestInfo> rows;
    std::vector<std::string> plain_names;
    /// The progress of running tests, as it came: the row's name and the percentage.
    std::vector<std::pair<std::string, int>> progress;
    /// The waits of running tests, as they came: the row's name and the text.
    std::vector<std::pair<std::string, std::string>> waits;

    /// The texts of the waits told in the row whose name starts with `name`.
    std::vector<std::string> waits_of(std::string_view name) const {
        std::vector<std::string> texts;
        for (const auto& [row, text] : waits)
            if (row.starts_with(name)) texts.push_back(text);
        return texts;
    }
};

// Healthy units: a birth certificate (build 42, one day after the epoch, MAC 02:11:22:33:44:55)
// in slot 0 and the receipt "receipt-0001" in slot 3.
constexpr const char* kHealthySlots =
    R"("slots": ["2a00000000000018f540021122334455", null, null, "726563656970742d30303031"])";

struct UnitCase {
    std::string name;
    std::string scenario;
    std::string plugged_in;
    std::string image;  // the update image put in the firmware folder
    std::string fixture;
    std::size_t tests;
    bool updates;  // the list updates the firmware
};

class HealthyUnitRun : public WorkerEndToEnd, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(HealthyUnitRun, FromLoginToUploadedReport) {
    const auto& c = GetParam();
    fs::copy_file(fs::path(NYRA_DEVICE_FIXTURES) / "firmware" / c.fixture,
                  firmware.path() / c.image);
    const fs::path scenario = firmware.path() / "scenario.json";
    std::ofstream(scenario) << c.scenario;
    start_on(scenario.string());

    EXPECT_THAT(receive_until("NyraDeviceReady"),
                ElementsAre(c.plugged_in, "TestList", "NyraDeviceReady"));
    ASSERT_EQ(rows.size(), c.tests);
    manager->send(nm::command::StartTests{});
    const auto run = receive_until("Finished");
    ASSERT_EQ(run.back(), "Finished");
    manager.reset();  // Done: the worker ends with the handle

    // Every row ran and ended; a healthy unit passes them all.
    for (const auto& row : rows) {
        EXPECT_EQ(row.status, test_list::RowStatus{test_list::status::Success{}})
            << test_list::debug(row);
        EXPECT_TRUE(row.duration.has_value()) << test_list::debug(row);
    }

    // The firmware update showed its progress in its own row, rising to 100% (the DDC list has
    // no update, and no other row shows anything while it runs).
    if (c.updates) {
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().second, 100);
    } else {
        EXPECT_TRUE(progress.empty());
    }
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_TRUE(progress[i].first.starts_with("Firmware Update")) << progress[i].first;
        if (i > 0) {
            EXPECT_LT(progress[i - 1].second, progress[i].second);
        }
    }

    // The long waits showed in the rows of their tests (only while those ran, checked as they
    // came): the resets (the units are away 2 s: found again at the second look, 2 s after the
    // command) and the pause after each display-mode change. In the USB-C list also the
    // update's reset and the pause before the stable-screen check.
    const std::vector<std::string> restart{"Waiting for the unit to restart: 0 s",
                                           "Waiting for the unit to restart: 1 s",
                                           "Waiting for the unit to restart: 2 s"};
    const auto resets = waits_of("Software Reset");
    EXPECT_EQ(resets.size(), (c.updates ? 1 : 2) * restart.size());
    for (std::size_t i = 0; i < resets.size(); ++i)
        EXPECT_EQ(resets[i], restart[i % restart.size()]);
    const auto displays = waits_of("Set Display");
    EXPECT_EQ(std::ranges::count(displays, "Waiting for the display to settle: 3 s of 3 s"), 2);
    if (c.updates) {
        EXPECT_EQ(waits_of("Firmware Update"), restart);
        const auto stable = waits_of("Verify Stable Screen");
        EXPECT_EQ(std::ranges::count(stable, "Waiting for the screen to stay stable: 10 s of 10 s"),
                  1);
    }

    // One report, whose tests are the progress rows in order, under their plain names.
    const auto received = reports.received();
    ASSERT_EQ(received.size(), 1u);
    const auto report = Json::parse(received[0].body);
    EXPECT_EQ(report["report_type"], "nyra");
    EXPECT_EQ(report["user"]["email"], user.email);
    const auto& tests = report["contents"]["Nyra"]["tests"];
    ASSERT_EQ(tests.size(), rows.size()) << received[0].body;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(test_list::debug(rows[i]));
        EXPECT_EQ(tests[i]["num"], i + 1);
        EXPECT_EQ(tests[i]["name"], plain_names[i]);
        EXPECT_TRUE(rows[i].name.starts_with(plain_names[i]));
        EXPECT_EQ(tests[i]["result"], test_list::status_word(rows[i].status));
        EXPECT_EQ(tests[i]["details"], rows[i].details);
        const auto nanos = std::chrono::seconds(tests[i]["duration"]["secs"].get<std::int64_t>()) +
                           std::chrono::nanoseconds(tests[i]["duration"]["nanos"].get<int>());
        EXPECT_EQ(nanos, *rows[i].duration);
    }
    EXPECT_EQ(report["contents"]["Nyra"]["result_summary"], "OK");

    // Verify Genuine asked the validation service once, with a request it could verify itself,
    // carrying this computer's MAC address and the unit's receipt.
    const auto asked = validation.received();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].verdict, "ok");
    const auto body = Json::parse(asked[0].body);
    EXPECT_EQ(body["computer"]["mac_address"], "02:00:5E:10:20:30") << asked[0].body;
    EXPECT_EQ(body["nyra_device"]["receipt"], "receipt-0001") << asked[0].body;
}

INSTANTIATE_TEST_SUITE_P(
    Bench, HealthyUnitRun,
    ::testing::Values(
        UnitCase{"UsbcSelector2",
                 std::string(R"({"usbc": [{"active_image": "image1", "nyra_id": 255, )") +
                     kHealthySlots + "}]}",
                 "PluggedIn(Usbc)", "nyra-usbc-2_5_3_40000.fw", "usbc-update.fw", 19, true},
        UnitCase{"DdcSelector2",
                 std::string(R"({"ddc": [{"kind": "hdmi", "name": "Nyra Zero", "serial": 10000, )"
                             R"("active_image": "image1", "nyra_id": 255, )") +
                     kHealthySlots + "}]}",
                 "PluggedIn(Hdmi)", "nyra-hdmi-2_5_3_40000.fw", "ddc-update.fw", 15, false}),
    [](const auto& param_info) { return param_info.param.name; });

// A unit that does not come back after the firmware update's reset: its row counts the seconds
// of the wait, then says why the test failed; the report carries the same text.
TEST_F(WorkerEndToEnd, UnitThatNeverComesBackSaysSoInItsRowAndReport) {
    fs::copy_file(fs::path(NYRA_DEVICE_FIXTURES) / "firmware" / "usbc-update.fw",
                  firmware.path() / "nyra-usbc-2_5_3_40000.fw");
    const fs::path scenario = firmware.path() / "never-back.json";
    std::ofstream(scenario) << R"({"usbc": [{"active_image": "image1", "nyra_id": 255, )"
                            << kHealthySlots
                            << R"(, "faults": {"never_return_after_reset": true}}]})";
    start_on(scenario.string());
    receive_until("NyraDeviceReady");
    manager->send(nm::command::StartTests{});
    ASSERT_EQ(receive_until("Finished").back(), "Finished");
    manager.reset();

    const std::string why = "Failed to SW reset: The unit did not come back after its reset";
    const auto update = std::ranges::find_if(
        rows, [](const auto& row) { return row.name.starts_with("Firmware Update"); });
    ASSERT_NE(update, rows.end());
    EXPECT_TRUE(test_list::is_failure(update->status)) << test_list::debug(*update);
    EXPECT_EQ(update->details, why);
    std::vector<std::string> counted;
    for (int s = 0; s <= 30; ++s)
        counted.push_back(fmt::format("Waiting for the unit to restart: {} s", s));
    EXPECT_EQ(waits_of("Firmware Update"), counted);

    const auto received = reports.received();
    ASSERT_EQ(received.size(), 1u);
    const auto report = Json::parse(received[0].body);
    const auto& tests = report["contents"]["Nyra"]["tests"];
    const auto index = static_cast<std::size_t>(update - rows.begin());
    EXPECT_EQ(tests.at(index)["result"], "Failure");
    EXPECT_EQ(tests.at(index)["details"], why);
    EXPECT_EQ(tests.at(index + 1)["details"], "Skipped due to previous failure");
}

TEST_F(WorkerEndToEnd, UnitThatCannotBeOpenedIsReportedAndRetriedEvery500Ms) {
    const fs::path scenario = firmware.path() / "refuses-two-opens.json";
    {
        std::ofstream out(scenario);
        out << R"({"usbc": [{"path": "/dev/hidraw-sim0", "faults": {"open_failures": 2}}]})";
    }
    start_on(scenario.string());

    EXPECT_THAT(receive_until("TestList"),
                ElementsAre("PluggedIn(Usbc)", "NyraDeviceOpenFailed", "PluggedIn(Usbc)",
                            "NyraDeviceOpenFailed", "PluggedIn(Usbc)", "TestList"));
    manager.reset();

    const auto received = reports.received();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& r : received) {
        const auto report = Json::parse(r.body);
        EXPECT_EQ(report["report_type"], "sysinfo");
        const std::string message = report["contents"]["NyraError"]["error_reason"];
        EXPECT_TRUE(message.starts_with("Failed to initiate communication with nyra device: "))
            << message;
        EXPECT_NE(message, "Failed to initiate communication with nyra device: ");
    }
    const auto built = report_times.built();
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[1] - built[0], 500ms);
}

}  // namespace
}  // namespace nyra_test_gui::testing
