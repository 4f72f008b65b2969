// The device test suite against failing units on the emulated bench, on the virtual clock: for
// each fault the bench can inject into a unit, its host or the station's surroundings (firmware
// files, the validation service), the list that contains the step the fault hits runs to its
// end; exactly the steps the fault should fail fail, with their details; a fatal failure leaves
// every later test "Skipped due to previous failure"; every other test ends as on a healthy unit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nyra/device/device.hpp>
#include <nyra/device/manager.hpp>
#include <nyra/device/runner.hpp>
#include <nyra_genuine/quask.hpp>
#include <orvik_monitor/configuration.hpp>

#include "nyra_sim/bench.hpp"
#include "nyra_test_support/portable.hpp"

namespace {

using namespace std::chrono_literals;
namespace t = nyra::device::test;
namespace quask = nyra_genuine::quask;
using nyra::sim::Bench;

// Slot payloads of a healthy unit: a birth certificate (build 42, 86400.9 s after 2001-01-01,
// MAC 02:11:22:33:44:55) and a receipt ("receipt!").
constexpr const char* kBirth = "2a00666666660e18f540021122334455";
constexpr const char* kReceipt = "7265636569707421";
// Both update images carry version 2.5.3 build 40000.
constexpr const char* kUsbcImageName = "nyra-usbc-2_5_3_40000.fw";
constexpr const char* kDdcImageName = "nyra-hdmi-2_5_3_40000.fw";
// A display-mode change after which the unit is not found again.
constexpr const char* kNotBackAfterDisplayChange =
    "Failed to set display: The unit did not come back after the display-mode change";

/// A USB-C unit running 1.4.0.12 with the healthy slots, its faults and the host's faults.
std::string usbc_bench(std::string_view unit_faults = "{}", std::string_view host_faults = "{}",
                       std::string_view birth = kBirth) {
    return fmt::format(
        R"({{"host": {{"faults": {}}}, "usbc": [{{"slots": ["{}", null, null, "{}"],
              "firmware": [{{"major": 1, "minor": 4, "revision": 0, "build": 12}},
                           {{"major": 1, "minor": 3, "revision": 0, "build": 9}}],
              "faults": {}}}]}})",
        host_faults, birth, kReceipt, unit_faults);
}

/// An HDMI unit (EDID serial 10000) with the healthy slots, its faults and the host's faults.
std::string ddc_bench(std::string_view unit_faults = "{}", std::string_view host_faults = "{}",
                      std::string_view birth = kBirth) {
    return fmt::format(
        R"({{"host": {{"faults": {}}}, "ddc": [{{"kind": "hdmi", "monitor": "HDMI-1",
              "serial": 10000, "slots": ["{}", null, null, "{}"], "faults": {}}}]}})",
        host_faults, birth, kReceipt, unit_faults);
}

class FakeValidator final : public quask::Validator {
  public:
    std::optional<quask::ValidationError> refusal;
    std::expected<quask::ComputerParameters, quask::ValidationError> computer_parameters()
        override {
        return quask::ComputerParameters{"N/A", "0A:1B:2C:3D:4E:5F", "TBD"};
    }
    std::expected<void, quask::ValidationError> validate(const quask::Parameters&) override {
        if (refusal) return std::unexpected(*refusal);
        return {};
    }
};

/// One finished test as the callback saw it.
struct Row {
    int number = -1;
    std::string name;
    std::string outcome;  // Success, Failure, Skipped (or "none" for no result)
    std::string details;
    t::Duration duration{0};
};

std::string outcome_name(const t::TestOutcome& o) {
    constexpr const char* kNames[] = {"Pending", "Running", "Skipped", "Success", "Failure"};
    return kNames[o.index()];
}

class Recorder final : public t::TestEventCallback {
  public:
    void started(const t::TestInfo& numbered) override { started_.push_back(numbered.number); }
    void finished(const t::TestInfo& numbered, const std::optional<t::TestResult>& r) override {
        rows.push_back(Row{numbered.number, numbered.name, r ? outcome_name(r->result) : "none",
                           r ? r->result_details : "", r ? r->duration : t::Duration{0}});
    }
    std::vector<int> started_;
    std::vector<Row> rows;
};

/// What the surroundings of a run are: which firmware file lies where, and how the validation
/// service answers.
struct Surroundings {
    /// File names to copy the transport's update image to (none: no firmware files at all).
    std::vector<std::string> firmware_names;
    std::optional<quask::ValidationError> refusal = std::nullopt;
    bool no_validator = false;
};

/// A bench on a virtual clock, a unit opened on it and a run of one list.
class BenchRun {
  public:
    BenchRun() {
        std::filesystem::create_directories(dir_ / "exe");
        std::filesystem::create_directories(dir_ / "local");
    }

    /// Runs `selector`'s list on the bench's only unit; `before` may change the opened unit's
    /// faults. Returns the rows; a unit that cannot be opened is a test failure.
    std::vector<Row> run(std::string_view scenario, std::uint8_t selector,
                         const Surroundings& around = {},
                         const std::function<void(Bench&)>& before = nullptr) {
        auto made = Bench::from_scenario(scenario, clock_);
        if (!made) {
            ADD_FAILURE() << to_string(made.error());
            return {};
        }
        bench_.emplace(std::move(*made));
        nyra::device::DeviceHost host;
        host.display = bench_->host();
        host.configurator =
            std::make_shared<orvik_monitor::DisplayConfigurator>(bench_->host(), clock_);
        host.hid = bench_->hid();
        host.usb_vendor_id = nyra::sim::kDefaultVendorId;
        host.clock = &clock_;

        std::vector<nyra::device::DeviceCandidate> candidates;
        if (auto usbc = nyra::device::usbc_candidates(host)) candidates = *usbc;
        if (auto ddc = nyra::device::ddc_candidates(host))
            candidates.insert(candidates.end(), ddc->begin(), ddc->end());
        if (candidates.size() != 1) {
            ADD_FAILURE() << candidates.size() << " units on the bench";
            return {};
        }
        auto unit = nyra::device::open(host, candidates.front());
        if (!unit) {
            ADD_FAILURE() << "open: " << debug(unit.error().error);
            return {};
        }
        const bool usbc = unit->transport() == nyra::device::Transport::Usbc;
        const auto image = std::filesystem::path(NYRA_FIXTURE_DIR) / "firmware" /
                           (usbc ? "usbc-update.fw" : "ddc-update.fw");
        for (const auto& name : around.firmware_names)
            std::filesystem::copy_file(image, dir_ / "exe" / name);

        validator_.refusal = around.refusal;
        t::TestEnvironment env;
        env.validator = around.no_validator ? nullptr : &validator_;
        env.firmware_folders = {dir_ / "exe", dir_ / "local"};
        if (before) before(*bench_);

        Recorder recorder;
        const auto start = clock_.now();
        const auto slept = clock_.total_slept();
        const std::clock_t cpu = std::clock();
        t::run_tests(std::move(*unit), selector, recorder, env);
        cpu_seconds_ = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
        virtual_time_ = clock_.now() - start;
        waits_ = clock_.total_slept() - slept;
        // Every test was announced once and finished once, in list order.
        std::vector<int> numbers;
        for (const Row& r : recorder.rows) numbers.push_back(r.number);
        EXPECT_EQ(recorder.started_, numbers);
        for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
        return recorder.rows;
    }

    /// The last run's virtual duration, the waits it asked for and its processor time.
    orvik_core::Duration virtual_time() const { return virtual_time_; }
    orvik_core::Duration waits() const { return waits_; }
    double cpu_seconds() const { return cpu_seconds_; }

  private:
    orvik_core::VirtualClock clock_;
    std::optional<Bench> bench_;
    FakeValidator validator_;
    nyra_test_support::TempDir temp_{"suite-faults"};
    std::filesystem::path dir_ = temp_.path();
    orvik_core::Duration virtual_time_{0};
    orvik_core::Duration waits_{0};
    double cpu_seconds_ = 0;
};

/// A test the fault makes end otherwise than on a healthy unit.
struct Deviation {
    int test;  // its number in the list
    std::string outcome;
    std::string details;  // a text ending in '*' is a prefix
    t::Duration at_least{0};
};

/// One row of the table.
struct FaultCase {
    const char* what;
    std::string scenario;
    std::uint8_t selector;
    std::vector<Deviation> failing;
    /// The position of the fatal failure, after which every test is skipped.
    std::optional<int> fatal;
    Surroundings around = {kDefaultFirmware};
    std::function<void(Bench&)> before = nullptr;

    static inline const std::vector<std::string> kDefaultFirmware = {kUsbcImageName, kDdcImageName};
};

bool details_match(const std::string& actual, const std::string& expected) {
    if (expected.ends_with('*')) return actual.starts_with(expected.substr(0, expected.size() - 1));
    return actual == expected;
}

void expect_rows(const std::vector<Row>& healthy, const std::vector<Row>& rows,
                 const FaultCase& c) {
    ASSERT_EQ(rows.size(), healthy.size()) << "the run did not report every test";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const int n = static_cast<int>(i);
        SCOPED_TRACE(fmt::format("test {} {}: {} \"{}\"", n, r.name, r.outcome, r.details));
        EXPECT_EQ(r.name, healthy[i].name);
        const auto deviation = std::find_if(c.failing.begin(), c.failing.end(),
                                            [&](const Deviation& d) { return d.test == n; });
        if (deviation != c.failing.end()) {
            EXPECT_EQ(r.outcome, deviation->outcome);
            EXPECT_TRUE(details_match(r.details, deviation->details))
                << "expected \"" << deviation->details << "\"";
            EXPECT_GE(r.duration, deviation->at_least);
        } else if (c.fatal && n > *c.fatal) {
            EXPECT_EQ(r.outcome, "Skipped");
            EXPECT_EQ(r.details, "Skipped due to previous failure");
            EXPECT_EQ(r.duration, t::Duration{0});
        } else {
            EXPECT_EQ(r.outcome, healthy[i].outcome) << "as on a healthy unit";
            EXPECT_EQ(r.details, healthy[i].details) << "as on a healthy unit";
        }
    }
}

// ---- Healthy units: the reference every fault is measured against ------------------------------

std::vector<std::string> lines(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(fmt::format("{} {}: {}", r.name, r.outcome, r.details));
    return out;
}

/// The healthy run of a transport's list, made once; prints what it cost.
const std::vector<Row>& healthy(bool usbc, std::uint8_t selector) {
    static std::map<std::pair<bool, std::uint8_t>, std::vector<Row>> runs;
    auto& rows = runs[{usbc, selector}];
    if (rows.empty()) {
        BenchRun run;
        rows = run.run(usbc ? usbc_bench() : ddc_bench(), selector, {FaultCase::kDefaultFirmware});
        std::printf(
            "[ measure  ] %s selector %d on the virtual clock: %.3f s of processor time, "
            "%.1f s virtual, %.1f s of waits asked for\n",
            usbc ? "USB-C" : "DDC", selector, run.cpu_seconds(),
            std::chrono::duration<double>(run.virtual_time()).count(),
            std::chrono::duration<double>(run.waits()).count());
    }
    return rows;
}

// The table compares against these runs, so they must pass whole (their rows are checked one by
// one in suite_run_test.cpp).
TEST(SuiteOnTheBench, HealthyUnitsPassTheListsTheFaultsAreRunOn) {
    for (const auto& [usbc, selector, count] :
         {std::tuple{true, std::uint8_t{2}, 19u}, std::tuple{false, std::uint8_t{2}, 15u},
          std::tuple{false, std::uint8_t{5}, 3u}}) {
        SCOPED_TRACE(fmt::format("{} selector {}", usbc ? "USB-C" : "DDC", selector));
        const auto& rows = healthy(usbc, selector);
        ASSERT_EQ(rows.size(), count);
        for (const Row& r : rows)
            EXPECT_EQ(r.outcome, "Success") << fmt::format("{}", fmt::join(lines(rows), "\n"));
    }
}

// ---- The table ---------------------------------------------------------------------------------

std::string byte_list(std::size_t count, std::uint8_t (*value)(std::size_t)) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::to_string(value(i)));
    return "[" + fmt::format("{}", fmt::join(out, ", ")) + "]";
}
std::uint8_t counting(std::size_t i) {
    return static_cast<std::uint8_t>(i);
}
std::uint8_t counting_then_zero(std::size_t i) {
    return i < 61 ? static_cast<std::uint8_t>(i) : 0;
}
std::uint8_t inverted(std::size_t i) {
    return static_cast<std::uint8_t>(~i);
}

const std::string kWritten = byte_list(61, counting);
const std::string kSkipping = "Could not match a usb nyra to the display configuration. Skipping";

void run_table(bool usbc, const std::vector<FaultCase>& cases) {
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        BenchRun run;
        const auto rows = run.run(c.scenario, c.selector, c.around, c.before);
        expect_rows(healthy(usbc, c.selector), rows, c);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << c.what << ":\n" << fmt::format("{}", fmt::join(lines(rows), "\n"));
            return;
        }
    }
}

// USB-C selector 2: 0 Identity, 1 Verify Genuine, 2 Firmware Update, 3 Identity, 4 No Display,
// 5 Set LED Mode, 6 Write EDID (A), 7 Set Display (Enable), 8 Flush Display (A), 9 Verify Screen
// (A), 10 Write EDID (B), 11 Set Display (Reattach), 12 Flush Display (B), 13 Verify Screen (B),
// 14 Verify Stable Screen (B), 15 Software Reset, 16 No Display, 17 Factory Data, 18 Set LED Mode.
TEST(SuiteOnTheBench, UsbcFaultsFailExactlyTheirSteps) {
    const std::string mismatch = "Firmware version mismatch after update: ";
    std::vector<FaultCase> cases = {
        {.what = "no firmware files in either folder",
         .scenario = usbc_bench(),
         .selector = 2,
         .failing = {{.test = 2,
                      .outcome = "Failure",
                      .details = "FW file not found: No firmware found"}},
         .fatal = 2,
         .around = {}},
        {.what = "an update the unit does not take",
         .scenario = usbc_bench(R"({"update_not_taken": true})"),
         .selector = 2,
         .failing = {{.test = 2,
                      .outcome = "Failure",
                      .details = mismatch + "file 2.5.3 build 40000, unit runs 1.4.0 build 12"}},
         .fatal = 2},
        {.what = "an image whose version is not its file name's",
         .scenario = usbc_bench(),
         .selector = 2,
         .failing = {{.test = 2,
                      .outcome = "Failure",
                      .details = mismatch + "file 2.5.4 build 40000, unit runs 2.5.3 build 40000"}},
         .fatal = 2,
         .around = {.firmware_names = {"nyra-usbc-2_5_4_40000.fw"}}},
        {.what = "never back after a reset",
         .scenario = usbc_bench(R"({"never_return_after_reset": true})"),
         .selector = 2,
         .failing = {{.test = 2,
                      .outcome = "Failure",
                      .details = "Failed to SW reset: The unit did not come back after its reset"}},
         .fatal = 2},
        {.what = "back in the boot loader after the update's reset",
         .scenario = usbc_bench(R"({"return_in_bootloader": true})"),
         .selector = 2,
         .failing = {{.test = 2,
                      .outcome = "Failure",
                      .details =
                          mismatch + "file 2.5.3 build 40000, unit runs no firmware image*"}},
         .fatal = 2},
        {.what = "never back after a display change",
         .scenario = usbc_bench(R"({"never_return_after_display_change": true})"),
         .selector = 2,
         .failing = {{.test = 7, .outcome = "Failure", .details = kNotBackAfterDisplayChange}},
         .fatal = 7},
        // Flush Display gives up after its 2 s search; the screen checks after their 10 s one.
        {.what = "a display output that never shows a monitor",
         .scenario = usbc_bench(R"({"no_monitor": true})"),
         .selector = 2,
         .failing = {{.test = 8, .outcome = "Success", .details = kSkipping, .at_least = 2s},
                     {.test = 9,
                      .outcome = "Failure",
                      .details = "Unable to find monitor: 0x00002710",
                      .at_least = 10s},
                     {.test = 12, .outcome = "Success", .details = kSkipping, .at_least = 2s},
                     {.test = 13,
                      .outcome = "Failure",
                      .details = "Unable to find monitor: 0x00004e20",
                      .at_least = 10s},
                     {.test = 14,
                      .outcome = "Failure",
                      .details = "Unable to find monitor: 0x00004e20",
                      .at_least = 20s}},
         .fatal = std::nullopt},
        // Page 1 (the extension block) is refused after the base block went through, so the
        // host still sees the screen's serial and timing and the screen checks pass.
        {.what = "the EDID's extension page refused",
         .scenario = usbc_bench(R"({"refuse_edid_page": 1})"),
         .selector = 2,
         .failing = {{.test = 6, .outcome = "Failure", .details = "Failed to write EDID"},
                     {.test = 10, .outcome = "Failure", .details = "Failed to write EDID"}},
         .fatal = std::nullopt},
        {.what = "the EDID's base page refused",
         .scenario = usbc_bench(R"({"refuse_edid_page": 0})"),
         .selector = 2,
         .failing = {{.test = 6, .outcome = "Failure", .details = "Failed to write EDID"},
                     {.test = 9, .outcome = "Failure", .details = "*"},
                     {.test = 10, .outcome = "Failure", .details = "Failed to write EDID"},
                     {.test = 13, .outcome = "Failure", .details = "*"},
                     {.test = 14, .outcome = "Failure", .details = "*"}},
         .fatal = std::nullopt},
        {.what = "factory data read back one byte short",
         .scenario = usbc_bench(R"({"slot_read_size": [2, 60]})"),
         .selector = 2,
         .failing = {{.test = 17,
                      .outcome = "Failure",
                      .details = "Data mismatch. Written: " + kWritten +
                                 " Read: " + byte_list(60, counting)}},
         .fatal = std::nullopt},
        {.what = "factory data read back inverted",
         .scenario = usbc_bench(R"({"corrupt_slot": 2})"),
         .selector = 2,
         .failing = {{.test = 17,
                      .outcome = "Failure",
                      .details = "Data mismatch. Written: " + kWritten +
                                 " Read: " + byte_list(61, inverted)}},
         .fatal = std::nullopt},
        {.what = "slot replies cut to four bytes",
         .scenario = usbc_bench(R"({"short_slot_read": 4})"),
         .selector = 2,
         .failing = {{.test = 1, .outcome = "Failure", .details = "Failed to fetch receipt"},
                     {.test = 17, .outcome = "Failure", .details = "Error reading factory slot"}},
         .fatal = std::nullopt},
        // The first feature report the station sends is the first EDID page of Screen A; the
        // host then shows the unit's default EDID.
        {.what = "a feature report sent only partly",
         .scenario = usbc_bench(R"({"partial_send": 20})"),
         .selector = 2,
         .failing = {{.test = 6, .outcome = "Failure", .details = "Failed to write EDID"},
                     {.test = 9,
                      .outcome = "Failure",
                      .details = "Unable to find monitor: 0x00002710"}},
         .fatal = std::nullopt},
        {.what = "the validation service refuses the unit",
         .scenario = usbc_bench(),
         .selector = 2,
         .failing = {{.test = 1,
                      .outcome = "Failure",
                      .details = "Failed to verify Nyra: Nyra reported invalid from server"}},
         .fatal = std::nullopt,
         .around = {.firmware_names = FaultCase::kDefaultFirmware,
                    .refusal = quask::ValidationError{quask::ValidationError::Kind::InvalidNyra,
                                                      {}}}},
        {.what = "no validation service",
         .scenario = usbc_bench(),
         .selector = 2,
         .failing = {{.test = 1,
                      .outcome = "Failure",
                      .details = "Failed to verify Nyra: the device validation service is not "
                                 "available"}},
         .fatal = std::nullopt,
         .around = {.firmware_names = FaultCase::kDefaultFirmware, .no_validator = true}},
        {.what = "the display configuration cannot be read",
         .scenario = usbc_bench("{}", R"({"layout_unreadable": "the compositor is away"})"),
         .selector = 2,
         .failing = {{.test = 8,
                      .outcome = "Failure",
                      .details = "Failed to fetch current display configuration: the "
                                 "compositor is away"}},
         .fatal = 8},
        {.what = "every display configuration apply fails",
         .scenario = usbc_bench("{}", R"({"apply_error": 1610})"),
         .selector = 2,
         .failing = {{.test = 8,
                      .outcome = "Skipped",
                      .details = "Failed to reset display: BadConfiguration"},
                     {.test = 12,
                      .outcome = "Skipped",
                      .details = "Failed to reset display: BadConfiguration"}},
         .fatal = std::nullopt},
        // Faults the station rides out: every test ends as on a healthy unit.
        {.what = "device lists that fail three times",
         .scenario = usbc_bench(),
         .selector = 2,
         .failing = {},
         .fatal = std::nullopt,
         .before = [](Bench& b) { b.hid()->fail_enumerations(3); }},
        {.what = "the monitor driven at another mode than its EDID's",
         .scenario = usbc_bench(R"({"monitor_mode": [800, 600]})"),
         .selector = 2,
         .failing = {},
         .fatal = std::nullopt},
    };
    // The next exchange after the unit was opened fails with a library error (a broken pipe):
    // it is the selection of the receipt's slot.
    cases.push_back(
        {.what = "the next exchange fails",
         .scenario = usbc_bench(),
         .selector = 2,
         .failing = {{.test = 1, .outcome = "Failure", .details = "Failed to fetch receipt"}},
         .fatal = std::nullopt,
         .before = [](Bench& b) {
             const auto& unit = b.usbc_units().at(0);
             unit->fail_exchange(unit->exchanges().size() + 1, "hid_write: Broken pipe");
         }});
    run_table(true, cases);
}

/// Sets faults on the opened DDC unit (faults that would stop it from being opened).
std::function<void(Bench&)> ddc_faults(std::function<void(nyra::sim::DdcFaults&)> change) {
    return [change = std::move(change)](Bench& b) {
        const auto& unit = b.ddc_units().at(0);
        auto faults = unit->faults();
        change(faults);
        unit->set_faults(faults);
    };
}

// DDC selector 2: 0 Identity, 1 Birth Certificate, 2 Verify Genuine, 3 Identity, 4 Set Screen
// (A), 5 Set Display (Reattach), 6 Flush Display (A), 7 Verify Screen (A), 8 Software Reset, 9 Set
// Screen (B), 10 Set Display (Reattach), 11 Flush Display (B), 12 Verify Screen (B), 13 Software
// Reset, 14 Factory Data. Selector 5: 0 Identity, 1 Firmware Update, 2 Identity.
TEST(SuiteOnTheBench, DdcFaultsFailExactlyTheirSteps) {
    const std::string mismatch = "Firmware version mismatch after update: ";
    const std::vector<FaultCase> cases = {
        // A reset command has no reply: a reset fails when the unit does not come back.
        {.what = "a reset between Screen A and Screen B that fails",
         .scenario = ddc_bench(R"({"never_return_after_reset": true})"),
         .selector = 2,
         .failing = {{.test = 8,
                      .outcome = "Failure",
                      .details = "Failed to reset: The unit did not come back after its reset"}},
         .fatal = 8},
        {.what = "a reset command lost on the way: the unit is found again as it was",
         .scenario = ddc_bench(R"({"fail_once": [{"op": "write", "code": 231}]})"),
         .selector = 2,
         .failing = {},
         .fatal = std::nullopt},
        {.what = "a simple-screen command that fails",
         .scenario = ddc_bench(R"({"fail_once": [{"op": "write", "code": 228}]})"),
         .selector = 2,
         .failing = {{.test = 4, .outcome = "Failure", .details = "Failed to set simple screen"}},
         .fatal = std::nullopt},
        {.what = "a display-mode command that fails",
         .scenario = ddc_bench(R"({"fail_once": [{"op": "write", "code": 226}]})"),
         .selector = 2,
         .failing = {{.test = 5, .outcome = "Failure", .details = "Failed to set display"}},
         .fatal = 5},
        {.what = "never back after a display change",
         .scenario = ddc_bench(R"({"never_return_after_display_change": true})"),
         .selector = 2,
         .failing = {{.test = 5, .outcome = "Failure", .details = kNotBackAfterDisplayChange}},
         .fatal = 5},
        {.what = "the birth certificate's length read lost",
         .scenario =
             ddc_bench(R"({"fail_once": [{"op": "read", "code": 232, "packet": "length"}]})"),
         .selector = 2,
         .failing = {{.test = 1,
                      .outcome = "Failure",
                      .details = "Failed to fetch birth certificate slot"}},
         .fatal = std::nullopt},
        {.what = "a length word of 512 once the unit is open",
         .scenario = ddc_bench(),
         .selector = 2,
         .failing = {{.test = 1,
                      .outcome = "Failure",
                      .details = "Failed to fetch birth certificate slot"}},
         .fatal = std::nullopt,
         .before = ddc_faults([](nyra::sim::DdcFaults& f) { f.length_word = 512; })},
        {.what = "a birth certificate of one byte",
         .scenario = ddc_bench("{}", "{}", "ff"),
         .selector = 2,
         .failing = {{.test = 1,
                      .outcome = "Failure",
                      .details = "Failed to decode birth certificate: *"}},
         .fatal = std::nullopt},
        {.what = "a birth date past the year 9999",
         .scenario = ddc_bench("{}", "{}", "2a009c7500883ce4377e021122334455"),
         .selector = 2,
         .failing = {{.test = 1,
                      .outcome = "Failure",
                      .details = "Birth date out of range: timestamp 1e+300 s"}},
         .fatal = std::nullopt},
        // Nothing in a certificate tells a damaged one from a good one: the inverted bytes read
        // as a timestamp a fraction of a second before 2001 and the test shows that date.
        {.what = "a birth certificate read back inverted",
         .scenario = ddc_bench(R"({"corrupt_slot": 0})"),
         .selector = 2,
         .failing = {{.test = 1, .outcome = "Success", .details = "Date: 2001-01-01 00:00:00 UTC"}},
         .fatal = std::nullopt},
        {.what = "factory data read back one byte short",
         .scenario = ddc_bench(R"({"slot_read_size": [2, 60]})"),
         .selector = 2,
         .failing = {{.test = 14,
                      .outcome = "Failure",
                      .details = "Data mismatch. Written: " + kWritten +
                                 " Read: " + byte_list(60, counting)}},
         .fatal = std::nullopt},
        {.what = "factory data read back one byte long",
         .scenario = ddc_bench(R"({"slot_read_size": [2, 62]})"),
         .selector = 2,
         .failing = {{.test = 14,
                      .outcome = "Failure",
                      .details = "Data mismatch. Written: " + kWritten +
                                 " Read: " + byte_list(62, counting_then_zero)}},
         .fatal = std::nullopt},
        {.what = "factory data read back inverted",
         .scenario = ddc_bench(R"({"corrupt_slot": 2})"),
         .selector = 2,
         .failing = {{.test = 14,
                      .outcome = "Failure",
                      .details = "Data mismatch. Written: " + kWritten +
                                 " Read: " + byte_list(61, inverted)}},
         .fatal = std::nullopt},
        {.what = "the validation service refuses the unit",
         .scenario = ddc_bench(),
         .selector = 2,
         .failing = {{.test = 2,
                      .outcome = "Failure",
                      .details = "Failed to verify Nyra: Nyra reported invalid from server"}},
         .fatal = std::nullopt,
         .around = {.firmware_names = FaultCase::kDefaultFirmware,
                    .refusal =
                        quask::ValidationError{quask::ValidationError::Kind::InvalidNyra, {}}}},
        {.what = "the display configuration cannot be read",
         .scenario = ddc_bench("{}", R"({"layout_unreadable": "the compositor is away"})"),
         .selector = 2,
         .failing = {{.test = 6,
                      .outcome = "Failure",
                      .details = "Failed to fetch current display configuration: the "
                                 "compositor is away"}},
         .fatal = 6},
        {.what = "every display configuration apply fails",
         .scenario = ddc_bench("{}", R"({"apply_error": 1610})"),
         .selector = 2,
         .failing = {{.test = 6,
                      .outcome = "Skipped",
                      .details = "Failed to reset display: BadConfiguration"},
                     {.test = 11,
                      .outcome = "Skipped",
                      .details = "Failed to reset display: BadConfiguration"}},
         .fatal = std::nullopt},
        {.what = "a wrong probe answer",
         .scenario = ddc_bench(R"({"probe_answer": 4660})"),
         .selector = 2,
         .failing = {},
         .fatal = std::nullopt},
        {.what = "the monitor driven at another mode than its EDID's",
         .scenario = ddc_bench(R"({"monitor_mode": [800, 600]})"),
         .selector = 2,
         .failing = {},
         .fatal = std::nullopt},
        // Selector 5: the firmware update.
        {.what = "no firmware files in either folder",
         .scenario = ddc_bench(),
         .selector = 5,
         .failing = {{.test = 1,
                      .outcome = "Failure",
                      .details = "FW file not found: No firmware found"}},
         .fatal = 1,
         .around = {}},
        {.what = "an image whose version is not its file name's",
         .scenario = ddc_bench(),
         .selector = 5,
         .failing = {{.test = 1,
                      .outcome = "Failure",
                      .details = mismatch + "file 2.5.4 build 40000, unit runs 2.5.3 build 40000"}},
         .fatal = 1,
         .around = {.firmware_names = {"nyra-hdmi-2_5_4_40000.fw"}}},
        {.what = "an image erase that fails",
         .scenario = ddc_bench(R"({"fail_once": [{"op": "write", "code": 230}]})"),
         .selector = 5,
         .failing = {{.test = 1, .outcome = "Failure", .details = "Update failed"}},
         .fatal = 1},
        // A DDC unit names image 1's version unless image 2 runs, so the boot loader shows as
        // the old image; the update still fails.
        {.what = "back in the boot loader after the update's reset",
         .scenario = ddc_bench(R"({"return_in_bootloader": true})"),
         .selector = 5,
         .failing = {{.test = 1,
                      .outcome = "Failure",
                      .details = mismatch + "file 2.5.3 build 40000, unit runs 1.4.0 build 12"}},
         .fatal = 1},
    };
    run_table(false, cases);
}

}  // namespace
