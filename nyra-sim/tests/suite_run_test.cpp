// Whole test lists on healthy emulated units, on the virtual clock: every row's name, outcome,
// details and duration for the USB-C and DDC lists of selectors 1, 2, 3 and 5, and the edge cases
// of the procedures that need a unit (identity bounds, birth dates, the DDC screen check with
// the list's serial 0). The genuineness check asks a stand-in validator; the firmware folders
// hold the update images of nyra/tests/fixtures/firmware under the names the units look for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nyra/device/manager.hpp>
#include <nyra/device/runner.hpp>
#include <nyra_test_support/loopback.hpp>
#include <orvik_core/file.hpp>
#include <orvik_monitor/configuration.hpp>

#include "nyra_sim/bench.hpp"

namespace {

using namespace std::chrono_literals;
namespace dt = nyra::device::test;
namespace quask = nyra_genuine::quask;
using dt::Duration;
using dt::TestResult;
using nyra::sim::Bench;

/// The version both update images carry.
constexpr std::string_view kImageVersion = "2_5_3_40000";

/// Accepts every unit (or none) and keeps what it was asked.
class StandInValidator final : public quask::Validator {
  public:
    bool accept = true;
    std::vector<quask::Parameters> asked;

    std::expected<quask::ComputerParameters, quask::ValidationError> computer_parameters()
        override {
        return quask::ComputerParameters{"N/A", "0A:1B:2C:3D:4E:5F", "TBD"};
    }
    std::expected<void, quask::ValidationError> validate(
        const quask::Parameters& parameters) override {
        asked.push_back(parameters);
        if (!accept) return std::unexpected(quask::ValidationError{});
        return {};
    }
};

/// Keeps the finished results of a run, checking the callbacks pair up.
struct Results final : dt::TestEventCallback {
    std::vector<TestResult> rows;
    std::vector<dt::TestInfo> started_infos;
    void started(const dt::TestInfo& numbered) override { started_infos.push_back(numbered); }
    void finished(const dt::TestInfo& numbered, const std::optional<TestResult>& result) override {
        EXPECT_EQ(numbered, started_infos.back());
        ASSERT_TRUE(result.has_value()) << numbered.name;
        rows.push_back(*result);
    }
};

/// One expected row: name, outcome, details and the range the (virtual) duration lies in.
struct Row {
    std::string name;
    std::string outcome;
    std::string details;
    Duration at_least{0};
    Duration at_most = 1s;
};

std::string outcome_name(const dt::TestOutcome& o) {
    const std::string text = dt::debug(o);
    return text.substr(0, text.find('('));
}

std::string show(const std::vector<TestResult>& results) {
    std::string out;
    for (const auto& r : results) {
        out += fmt::format("\n  {} | {} | {} | {}", r.info.name, outcome_name(r.result),
                           r.result_details, dt::debug_duration(r.duration));
    }
    return out;
}

/// A 16-byte birth certificate: build 42, the timestamp, MAC 02:11:22:33:44:55; as hex.
std::string birth_hex(double timestamp) {
    std::uint8_t bytes[16] = {42, 0};
    std::memcpy(bytes + 2, &timestamp, 8);  // the bench runs little-endian, as the units do
    const std::uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(bytes + 10, mac, 6);
    std::string hex;
    for (auto b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}

/// "receipt-0001" as the units keep it in their Receipt slot.
constexpr std::string_view kReceiptHex = "726563656970742d30303031";
constexpr std::string_view kReceipt = "receipt-0001";

std::string usbc_scenario(
    std::string_view firmware = R"([{"major": 1, "minor": 4, "revision": 0, "build": 12},
                     {"major": 1, "minor": 3, "revision": 0, "build": 9}])",
    double birth = 86400.0) {
    return fmt::format(R"({{"usbc": [{{"active_image": "image1", "nyra_id": 255,
        "firmware": {}, "slots": ["{}", null, null, "{}"]}}]}})",
                       firmware, birth_hex(birth), kReceiptHex);
}

/// DDC versions carry a git hash; 0x1a2b here.
constexpr std::string_view kDdcFirmware =
    R"([{"major": 1, "minor": 4, "revision": 0, "build": 12, "git_sha1": 6699},
        {"major": 1, "minor": 3, "revision": 0, "build": 9, "git_sha1": 6699}])";

std::string ddc_scenario(std::string_view kind = "hdmi", std::string_view firmware = kDdcFirmware,
                         double birth = 86400.0) {
    return fmt::format(R"({{"ddc": [{{"kind": "{}", "name": "Nyra Zero", "serial": 10000,
        "active_image": "image1", "nyra_id": 255, "firmware": {},
        "slots": ["{}", null, null, "{}"]}}]}})",
                       kind, firmware, birth_hex(birth), kReceiptHex);
}

class SuiteOnBench : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(firmware_.path().empty());
        const auto beside = firmware_.path() / "resources";
        const auto local = firmware_.path() / "local";
        std::filesystem::create_directories(beside);
        std::filesystem::create_directories(local);
        const auto fixtures = std::filesystem::path(NYRA_FIXTURE_DIR) / "firmware";
        for (const auto& [source, prefix] :
             {std::pair{"usbc-update.fw", "nyra-usbc-"}, std::pair{"ddc-update.fw", "nyra-hdmi-"},
              std::pair{"ddc-update.fw", "nyra-mdp-"}}) {
            std::filesystem::copy_file(fixtures / source,
                                       beside / fmt::format("{}{}.fw", prefix, kImageVersion));
        }
        env_.validator = &validator_;
        env_.firmware_folders = {beside, local};
    }

    void load(const std::string& scenario) {
        auto made = Bench::from_scenario(scenario, clock_);
        ASSERT_TRUE(made.has_value()) << to_string(made.error());
        bench_.emplace(std::move(*made));
        configurator_ =
            std::make_shared<orvik_monitor::DisplayConfigurator>(bench_->host(), clock_);
    }

    nyra::device::DeviceHost host() {
        nyra::device::DeviceHost h;
        h.display = bench_->host();
        h.configurator = configurator_;
        h.hid = bench_->hid();
        h.usb_vendor_id = nyra::sim::kDefaultVendorId;
        h.clock = &clock_;
        return h;
    }

    std::optional<nyra::device::NyraDevice> open_first() {
        nyra::device::DeviceManager manager(host(), nullptr);
        auto candidate = manager.first_candidate();
        EXPECT_TRUE(candidate.has_value());
        if (!candidate) return std::nullopt;
        auto opened = manager.open(*candidate);
        EXPECT_TRUE(opened.has_value()) << debug(opened.error().error);
        if (!opened) return std::nullopt;
        return std::move(*opened);
    }

    /// Opens the bench's unit and runs the list of `selector` on it.
    std::vector<TestResult> run(std::uint8_t selector) {
        auto unit = open_first();
        if (!unit) return {};
        Results results;
        dt::run_tests(std::move(*unit), selector, results, env_);
        return results.rows;
    }

    void expect_rows(const std::vector<TestResult>& got, const std::vector<Row>& want) {
        ASSERT_EQ(got.size(), want.size()) << show(got);
        for (std::size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(fmt::format("row {} ({}){}", i, want[i].name, show(got)));
            EXPECT_EQ(got[i].info.name, want[i].name);
            EXPECT_EQ(outcome_name(got[i].result), want[i].outcome);
            EXPECT_EQ(got[i].result_details, want[i].details);
            EXPECT_GE(got[i].duration, want[i].at_least);
            EXPECT_LE(got[i].duration, want[i].at_most);
        }
    }

    orvik_core::VirtualClock clock_;
    std::optional<Bench> bench_;
    std::shared_ptr<orvik_monitor::DisplayConfigurator> configurator_;
    nyra_test_support::TempFolder firmware_{"nyra-suite-firmware"};
    StandInValidator validator_;
    dt::TestEnvironment env_;
};

// ---- Whole lists on healthy units ---------------------------------------------------------------

// Rows a healthy unit gives. Durations are virtual: the waits the procedures make (3 s after a
// display-mode change, 10 s before the stable-screen check, the 2 s monitor searches, the 5 s
// wait for a display change nobody announces here) and the protocol pauses of the units.
const Row kIdentityBefore{"Identity", "Success", "Firmware 1.4.0 (12) 0", 0s, 2s};
const Row kDdcIdentityBefore{"Identity", "Success", "Firmware 1.4.0 (12) 1a2b", 0s, 2s};
const Row kIdentityAfter{"Identity", "Success", "Firmware 2.5.3 (40000) 0", 0s, 2s};
const Row kGenuine{"Verify Genuine", "Success", "Genuine Nyra", 0s, 5s};
const Row kBirth{"Birth Certificate", "Success", "Date: 2001-01-02 00:00:00 UTC", 50ms, 5s};
const Row kData{"Factory Data", "Success", "Data matches", 50ms, 10s};
const Row kUpdate{"Firmware Update", "Success", "Firmware update success", 1s, 10min};
const Row kNoDisplay{"No Display", "Success", "No Nyra monitor found, as expected", 2s, 4s};
const Row kEdid{"Write EDID", "Success", "", 0s, 1s};
const Row kSetDisplay{"Set Display", "Success", "Display set", 3s, 10s};
const Row kFlush{"Flush Display", "Success", "Display configuration reset successfully", 0s, 8s};
const Row kScreenA{"Verify Screen", "Success", "Found monitor: 0x00002710", 0s, 1s};
const Row kScreenB{"Verify Screen", "Success", "Found monitor: 0x00004e20", 0s, 1s};
const Row kStableB{"Verify Stable Screen", "Success", "Found monitor: 0x00004e20", 10s, 11s};
const Row kReset{"Software Reset", "Success", "Successful reset", 0s, 10s};
const Row kSetScreen{"Set Screen", "Success", "", 0s, 5s};
Row led(std::string_view mode) {
    return {"Set LED Mode", "Success", fmt::format("LED set successfully: {}", mode), 0s, 1s};
}

struct ListCase {
    std::string name;
    bool usbc = true;
    std::uint8_t selector = 2;
    std::vector<Row> rows;
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

class HealthyUnit : public SuiteOnBench, public ::testing::WithParamInterface<ListCase> {};

TEST_P(HealthyUnit, RunsTheListToItsExpectedRows) {
    const ListCase& c = GetParam();
    load(c.usbc ? usbc_scenario() : ddc_scenario());
    const auto start = clock_.now();
    const auto slept_before = clock_.total_slept();
    const auto cpu = std::clock();
    const auto results = run(c.selector);
    const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
    // Printed for the record, never asserted.
    std::cout << fmt::format("{}: {:.1f} ms CPU, {} virtual, {} asked to sleep\n", c.name, cpu_ms,
                             dt::debug_duration(clock_.now() - start),
                             dt::debug_duration(clock_.total_slept() - slept_before));
    expect_rows(results, c.rows);
    // Every genuineness check asked with the unit's identifier and receipt.
    for (const auto& asked : validator_.asked) {
        EXPECT_EQ(asked.nyra_device.hardware_id, std::string(43, '0') + "FF");
        EXPECT_EQ(asked.nyra_device.receipt, std::string(kReceipt));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, HealthyUnit,
    ::testing::Values(
        ListCase{"UsbcSelector2",
                 true,
                 2,
                 {kIdentityBefore, kGenuine, kUpdate, kIdentityAfter, kNoDisplay, led("Flash"),
                  kEdid, kSetDisplay, kFlush, kScreenA, kEdid, kSetDisplay, kFlush, kScreenB,
                  kStableB, kReset, kNoDisplay, kData, led("On")}},
        ListCase{"UsbcSelector1",
                 true,
                 1,
                 {kIdentityBefore, kGenuine, kUpdate, kIdentityAfter, kNoDisplay, kBirth, kEdid,
                  kSetDisplay, kFlush, kScreenA, kEdid, kSetDisplay, kFlush, kScreenB, kReset,
                  kNoDisplay, kData, led("Off")}},
        ListCase{"UsbcSelector3", true, 3, {kIdentityBefore, kData, led("On")}},
        ListCase{"UsbcSelector5", true, 5, {kIdentityBefore, kUpdate, kIdentityAfter}},
        ListCase{
            "DdcSelector2",
            false,
            2,
            {kDdcIdentityBefore, kBirth, kGenuine, kDdcIdentityBefore, kSetScreen, kSetDisplay,
             kFlush, kScreenA, kReset, kSetScreen, kSetDisplay, kFlush, kScreenA, kReset, kData}},
        ListCase{"DdcSelector1", false, 1, {kDdcIdentityBefore, kBirth, kGenuine, kData}},
        ListCase{"DdcSelector3", false, 3, {kDdcIdentityBefore, kBirth, kGenuine}},
        ListCase{"DdcSelector5", false, 5, {kDdcIdentityBefore, kUpdate, kIdentityAfter}}),
    [](const auto& row) { return row.param.name; });

// ---- Procedures on one unit ---------------------------------------------------------------------

/// One test on the bench's only unit; the unit is dropped afterwards.
dt::RunTestOutcome<nyra::device::NyraDevice> run_one(nyra::device::NyraDevice unit,
                                                     const dt::TestKind& kind,
                                                     const dt::TestEnvironment& env) {
    return dt::run_test(std::move(unit), kind, env);
}

struct OneTest {
    std::string name;
    std::string scenario;
    dt::TestKind kind;
    Row row;
};

void PrintTo(const OneTest& c, std::ostream* os) {
    *os << c.name;
}

class SingleTest : public SuiteOnBench, public ::testing::WithParamInterface<OneTest> {};

TEST_P(SingleTest, EndsWithItsRow) {
    const OneTest& c = GetParam();
    load(c.scenario);
    auto unit = open_first();
    ASSERT_TRUE(unit.has_value());
    auto out = run_one(std::move(*unit), c.kind, env_);
    // None of these tests is fatal: the unit comes back with the result.
    ASSERT_TRUE(out.has_value()) << dt::to_string(out.error());
    const TestResult& r = out->second;
    EXPECT_EQ(r.info, dt::test_info(c.kind));  // number 1 in results of run_test
    expect_rows({r}, {c.row});
}

std::string ddc_with_version(int major, int minor, int revision) {
    return ddc_scenario("hdmi", fmt::format(R"([{{"major": {}, "minor": {}, "revision": {},
        "build": 7, "git_sha1": 6699}}, {{"major": 1, "minor": 0, "revision": 0, "build": 1}}])",
                                            major, minor, revision));
}
std::string ddc_born(double timestamp) {
    return ddc_scenario("hdmi", kDdcFirmware, timestamp);
}
/// A DDC unit whose Birth slot holds `hex`.
std::string ddc_birth_slot(std::string_view hex) {
    return fmt::format(R"({{"ddc": [{{"serial": 10000, "slots": ["{}", null, null, "{}"]}}]}})",
                       hex, kReceiptHex);
}

const Row kBadVersion{"Identity", "Failure", "Failed firmware version validation", 0s, 1s};
Row born(std::string_view date) {
    return {"Birth Certificate", "Success", fmt::format("Date: {}", date), 50ms, 5s};
}
Row unborn(std::string_view details) {
    return {"Birth Certificate", "Failure", std::string(details), 0s, 5s};
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SingleTest,
    ::testing::Values(
        // Identity bounds: major at most 10, minor and revision at most 50.
        OneTest{"Version10_50_50Passes",
                ddc_with_version(10, 50, 50),
                dt::kind::Identity{},
                {"Identity", "Success", "Firmware 10.50.50 (7) 1a2b", 0s, 1s}},
        OneTest{"Version11_0_0Fails", ddc_with_version(11, 0, 0), dt::kind::Identity{},
                kBadVersion},
        OneTest{"Version1_51_0Fails", ddc_with_version(1, 51, 0), dt::kind::Identity{},
                kBadVersion},
        OneTest{"Version1_0_51Fails", ddc_with_version(1, 0, 51), dt::kind::Identity{},
                kBadVersion},
        // Birth dates: truncated toward zero, NaN as 0, dates a four-digit year cannot show fail.
        OneTest{"BornAtTheEpoch", ddc_born(0.0), dt::kind::BirthCertificate{},
                born("2001-01-01 00:00:00 UTC")},
        OneTest{"BornAFractionPastADay", ddc_born(86400.9), dt::kind::BirthCertificate{},
                born("2001-01-02 00:00:00 UTC")},
        OneTest{"BornAtNaN", ddc_born(std::nan("")), dt::kind::BirthCertificate{},
                born("2001-01-01 00:00:00 UTC")},
        OneTest{"BornAtInfinity", ddc_born(std::numeric_limits<double>::infinity()),
                dt::kind::BirthCertificate{}, unborn("Birth date out of range: timestamp inf s")},
        OneTest{"BornBeforeYearZero", ddc_born(-1e300), dt::kind::BirthCertificate{},
                unborn("Birth date out of range: timestamp -1e+300 s")},
        OneTest{"BirthCertificateTooShort", ddc_birth_slot("0102030405"),
                dt::kind::BirthCertificate{},
                unborn("Failed to decode birth certificate: failed to fill whole buffer")},
        // The DDC screen check looks for the unit's own serial, whatever the payload says.
        OneTest{"DdcVerifyScreenWithPayloadSerial0",
                ddc_scenario(),
                dt::kind::VerifyScreen{dt::screen_a(), 0},
                {"Verify Screen", "Success", "Found monitor: 0x00002710", 0s, 1s}},
        // Tests a DDC unit cannot do are skipped at once, with their own spelling.
        OneTest{"DdcNoDisplay",
                ddc_scenario(),
                dt::kind::NoDisplay{},
                {"No Display", "Skipped", "unimplimented", 0s, 0s}},
        OneTest{"DdcSetLed",
                ddc_scenario(),
                dt::kind::SetLed{nyra::device::LedMode::Off},
                {"Set LED Mode", "Skipped", "unimplemented", 0s, 0s}},
        OneTest{"DdcWriteEdid",
                ddc_scenario(),
                dt::kind::WriteEdid{dt::screen_a()},
                {"Write EDID", "Skipped", "unimplemented", 0s, 0s}},
        // A refused EDID page names the EDID write, not a reset.
        OneTest{"UsbcEdidRefused",
                R"({"usbc": [{"faults": {"refuse_edid_page": 1}}]})",
                dt::kind::WriteEdid{dt::screen_a()},
                {"Write EDID", "Failure", "Failed to write EDID", 0s, 1s}},
        OneTest{"UsbcLedOff",
                usbc_scenario(),
                dt::kind::SetLed{nyra::device::LedMode::Off},
                {"Set LED Mode", "Success", "LED set successfully: Off", 0s, 1s}}),
    [](const auto& row) { return row.param.name; });

/// "[0, 1, ..., 60]" and the same bytes inverted: what the data test writes and what a unit
/// that inverts its slot reads back.
std::string data_mismatch_text() {
    std::vector<std::string> written;
    std::vector<std::string> inverted;
    for (int i = 0; i <= 60; ++i) {
        written.push_back(std::to_string(i));
        inverted.push_back(std::to_string(255 - i));
    }
    return fmt::format("Data mismatch. Written: [{}] Read: [{}]", fmt::join(written, ", "),
                       fmt::join(inverted, ", "));
}

TEST_F(SuiteOnBench, DataReadBackWrongFailsWithBothByteLists) {
    load(R"({"usbc": [{"faults": {"corrupt_slot": 2}}]})");
    auto unit = open_first();
    ASSERT_TRUE(unit.has_value());
    auto out =
        run_one(std::move(*unit), dt::kind::DataTest{nyra::device::FactorySlot::Unused2}, env_);
    ASSERT_TRUE(out.has_value());
    expect_rows({out->second}, {{"Factory Data", "Failure", data_mismatch_text(), 50ms, 1s}});
}

// ---- Verify genuine
// ------------------------------------------------------------------------------

struct GenuineCase {
    std::string name;
    std::string receipt_hex;  // the unit's Receipt slot; empty: the slot is empty
    bool validator = true;
    bool accept = true;
    Row row;
    std::optional<std::string> receipt_sent;  // none: the service is not asked
};

void PrintTo(const GenuineCase& c, std::ostream* os) {
    *os << c.name;
}

class Genuine : public SuiteOnBench, public ::testing::WithParamInterface<GenuineCase> {};

TEST_P(Genuine, AsksTheServiceWithTheUnitsReceipt) {
    const GenuineCase& c = GetParam();
    const std::string slot = c.receipt_hex.empty() ? "null" : "\"" + c.receipt_hex + "\"";
    load(fmt::format(R"({{"usbc": [{{"nyra_id": 255, "slots": [null, null, null, {}]}}]}})", slot));
    validator_.accept = c.accept;
    if (!c.validator) env_.validator = nullptr;
    auto unit = open_first();
    ASSERT_TRUE(unit.has_value());
    auto out = run_one(std::move(*unit), dt::kind::VerifyGenuine{}, env_);
    ASSERT_TRUE(out.has_value());
    expect_rows({out->second}, {c.row});
    if (c.receipt_sent) {
        ASSERT_EQ(validator_.asked.size(), 1u);
        EXPECT_EQ(validator_.asked[0].nyra_device.receipt, c.receipt_sent);
        // 45 characters, not 32.
        EXPECT_EQ(validator_.asked[0].nyra_device.hardware_id, std::string(43, '0') + "FF");
    } else {
        EXPECT_TRUE(validator_.asked.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Genuine,
    ::testing::Values(
        GenuineCase{"Accepted",
                    std::string(kReceiptHex),
                    true,
                    true,
                    {"Verify Genuine", "Success", "Genuine Nyra", 0s, 1s},
                    std::string(kReceipt)},
        GenuineCase{"Rejected",
                    std::string(kReceiptHex),
                    true,
                    false,
                    {"Verify Genuine", "Failure",
                     "Failed to verify Nyra: Nyra reported invalid from server", 0s, 1s},
                    std::string(kReceipt)},
        GenuineCase{"ReceiptNotUtf8IsSentEmpty",
                    "c328",
                    true,
                    true,
                    {"Verify Genuine", "Success", "Genuine Nyra", 0s, 1s},
                    std::string()},
        GenuineCase{
            "NoService",
            std::string(kReceiptHex),
            false,
            true,
            {"Verify Genuine", "Failure",
             "Failed to verify Nyra: the device validation service is not available", 0s, 1s},
            std::nullopt},
        GenuineCase{"NoReceipt",
                    "",
                    true,
                    true,
                    {"Verify Genuine", "Failure", "Failed to fetch receipt", 0s, 1s},
                    std::nullopt}),
    [](const auto& row) { return row.param.name; });

// ---- The firmware update is checked after the reset ---------------------------------------------

struct UpdateCase {
    std::string name;
    std::string scenario;
    std::string file;  // the image's name in the firmware folder
    std::string fixture;
    Row row;
    std::size_t skipped_after = 0;
};

void PrintTo(const UpdateCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateCheck : public SuiteOnBench, public ::testing::WithParamInterface<UpdateCase> {};

/// The text of a shipped scenario file (empty when unreadable, which no bench is built from).
std::string shipped(std::string_view file) {
    return orvik_core::read_whole_file(std::filesystem::path(NYRA_SIM_SCENARIOS_DIR) / file,
                                       orvik_core::kMiB)
        .value_or(std::string());
}

TEST_P(UpdateCheck, ComparesTheRunningVersionWithTheFile) {
    const UpdateCase& c = GetParam();
    // Only this image in the folders.
    std::filesystem::remove_all(env_.firmware_folders.beside_exe);
    std::filesystem::create_directories(env_.firmware_folders.beside_exe);
    std::filesystem::copy_file(std::filesystem::path(NYRA_FIXTURE_DIR) / "firmware" / c.fixture,
                               env_.firmware_folders.beside_exe / c.file);
    load(c.scenario);
    const auto results = run(5);
    ASSERT_EQ(results.size(), 3u) << show(results);
    expect_rows({results[1]}, {c.row});
    if (c.skipped_after > 0) {
        EXPECT_EQ(outcome_name(results[2].result), "Skipped");
        EXPECT_EQ(results[2].result_details, "Skipped due to previous failure");
    } else {
        EXPECT_EQ(outcome_name(results[2].result), "Success");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mends, UpdateCheck,
    ::testing::Values(
        // The unit keeps running its old image: the update did not take.
        UpdateCase{
            "UsbcUpdateNotTaken",
            R"({"usbc": [{"active_image": "image1", "faults": {"update_not_taken": true}}]})",
            "nyra-usbc-2_5_3_40000.fw",
            "usbc-update.fw",
            {"Firmware Update", "Failure",
             "Firmware version mismatch after update: file 2.5.3 build 40000, unit runs "
             "1.4.0 build 12",
             1s, 10min},
            1},
        // USB-C units keep 16 bits of the build: 105536 is 40000 modulo 2^16.
        UpdateCase{"UsbcBuildComparedIn16Bits", usbc_scenario(), "nyra-usbc-2_5_3_105536.fw",
                   "usbc-update.fw", kUpdate, 0},
        // DDC units keep the whole build.
        UpdateCase{"DdcBuildComparedWhole",
                   ddc_scenario(),
                   "nyra-hdmi-2_5_3_105536.fw",
                   "ddc-update.fw",
                   {"Firmware Update", "Failure",
                    "Firmware version mismatch after update: file 2.5.3 build 105536, unit runs "
                    "2.5.3 build 40000",
                    1s, 10min},
                   1},
        // Every command to enter flash-write mode fails: the station only logs it and writes
        // every row, which the unit drops; the reset boots nothing new.
        UpdateCase{"UsbcRefusesFlashMode",
                   shipped("usbc-refuses-flash-mode.json"),
                   "nyra-usbc-2_5_3_40000.fw",
                   "usbc-update.fw",
                   {"Firmware Update", "Failure",
                    "Firmware version mismatch after update: file 2.5.3 build 40000, unit runs "
                    "1.4.0 build 12",
                    1s, 10min},
                   1},
        // The container form, as firmware ships: the emulated unit takes a bench container
        // (made with the bench key) and boots its image.
        UpdateCase{"DdcContainerOnTheHdmiPreset", std::string(*nyra::sim::preset_scenario("hdmi")),
                   "nyra-hdmi-2_5_3_40000.fw", "ddc-update-container.fw", kUpdate, 0},
        UpdateCase{"UsbcNoFirmwareFile",
                   usbc_scenario(),
                   "nyra-hdmi-2_5_3_40000.fw",
                   "ddc-update.fw",
                   {"Firmware Update", "Failure", "FW file not found: No firmware found", 0s, 0s},
                   1}),
    [](const auto& row) { return row.param.name; });

}  // namespace
