#include <gtest/gtest.h>

#include <edid/builder.hpp>
#include <edid/parse.hpp>
#include <nyra/device/factory_slot.hpp>
#include <nyra/device/info_decode.hpp>

#include "nyra_sim/bench.hpp"

namespace {

using namespace std::chrono_literals;
using nyra::device::ActiveImage;
using nyra::device::FirmwareVersion;
using nyra::sim::Bench;
using nyra::sim::Exchange;
using nyra::sim::UsbcUnit;

constexpr std::string_view kScenario = R"({
  "usbc": [{
    "path": "/dev/hidraw7", "vendor_id": 4660, "serial_number": "U-1",
    "active_image": "image2", "silicon_id": 305419896, "nyra_id": 1311768467463790320,
    "bootloader_version": {"major": 2, "minor": 1, "revision": 7, "build": 513},
    "firmware": [{"major": 1, "minor": 15, "revision": 0, "build": 65535},
                 {"major": 3, "minor": 0, "revision": 255, "build": 0}],
    "slots": ["0102", null, null, "aabbcc"],
    "monitor": "USBC-A", "reset_ms": 3000, "display_ms": 1000
  }]
})";

std::vector<std::uint8_t> command(std::initializer_list<std::uint8_t> tail) {
    std::vector<std::uint8_t> c(8, 0);
    c[0] = 0xE1;
    std::copy(tail.begin(), tail.end(), c.begin() + 1);
    return c;
}

class UsbcUnitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = Bench::from_scenario(kScenario, clock);
        ASSERT_TRUE(made) << to_string(made.error());
        bench.emplace(std::move(*made));
        unit = bench->usbc_units().at(0);
    }

    std::unique_ptr<nyra::hid::HidDevice> open() {
        auto device = bench->hid()->open_path("/dev/hidraw7");
        EXPECT_TRUE(device) << (device ? "" : device.error().message);
        return device ? std::move(*device) : nullptr;
    }

    std::size_t listed() { return bench->hid()->enumerate(4660).value().size(); }

    orvik_core::VirtualClock clock;
    std::optional<Bench> bench;
    std::shared_ptr<UsbcUnit> unit;
};

TEST_F(UsbcUnitTest, IdentityReportDecodesToTheScenarioValues) {
    auto device = open();
    std::vector<std::uint8_t> buffer(64, 0);
    buffer[0] = 0xE0;
    auto count = device->get_feature_report(buffer);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 64u);
    auto info = nyra::device::info::from_usbc_report(buffer);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->unit_type, nyra::device::UnitType::Usbc);
    EXPECT_EQ(info->active_image, ActiveImage::Image2);
    EXPECT_EQ(info->silicon_id, 305419896u);
    EXPECT_EQ(info->bootloader_version, (FirmwareVersion{2, 1, 7, 513, 0}));
    EXPECT_EQ(info->fw_version[0], (FirmwareVersion{1, 15, 0, 65535, 0}));
    EXPECT_EQ(info->fw_version[1], (FirmwareVersion{3, 0, 255, 0, 0}));
    EXPECT_EQ(info->nyra_id, nyra::device::u128{1311768467463790320u});
    // Unused bytes stay zero.
    for (std::size_t i : {1, 2, 3, 5, 6, 7, 16, 19, 24, 32, 43, 52, 63})
        EXPECT_EQ(buffer[i], 0) << i;
}

TEST_F(UsbcUnitTest, EnumeratesOnlyUnderItsVendorId) {
    EXPECT_EQ(listed(), 1u);
    EXPECT_TRUE(bench->hid()->enumerate(0x2e8a).value().empty());
    EXPECT_FALSE(bench->hid()->open_path("/dev/hidraw9"));
}

TEST_F(UsbcUnitTest, ResetDropsOffTheBusForTheConfiguredTime) {
    auto device = open();
    ASSERT_TRUE(device->write(command({0x01, 0x52})));
    EXPECT_EQ(unit->resets(), 1u);
    EXPECT_EQ(listed(), 0u);
    EXPECT_FALSE(bench->hid()->open_path("/dev/hidraw7"));
    clock.advance(2999ms);
    EXPECT_EQ(listed(), 0u);
    clock.advance(1ms);
    ASSERT_EQ(listed(), 1u);
    EXPECT_EQ(bench->hid()->enumerate(4660).value()[0].path, "/dev/hidraw7");
    // The old handle is stale; a new one works.
    std::vector<std::uint8_t> buffer(64, 0);
    buffer[0] = 0xE0;
    EXPECT_FALSE(device->get_feature_report(buffer));
    EXPECT_TRUE(open()->get_feature_report(buffer));
}

TEST_F(UsbcUnitTest, NeverComesBackAfterResetWhenSoConfigured) {
    auto made = Bench::from_scenario(
        R"({"usbc": [{"faults": {"never_return_after_reset": true}}]})", clock);
    ASSERT_TRUE(made) << to_string(made.error());
    auto device = made->hid()->open_path("/dev/hidraw-sim0").value();
    ASSERT_TRUE(device->write(command({0x01, 0x52})));
    clock.advance(1h);
    EXPECT_TRUE(made->hid()->enumerate(nyra::sim::kDefaultVendorId).value().empty());
}

TEST_F(UsbcUnitTest, DisplayModesPlugTheMonitorInAndOut) {
    const auto image = edid::build_usbc_edid({{1280, 960}, {400, 300}, 60}, 424242, 77).value();
    auto device = open();
    for (std::uint16_t page = 0; page < 2; ++page) {
        std::vector<std::uint8_t> report{0xE5, 0x45, static_cast<std::uint8_t>(page), 0};
        report.insert(report.end(), image.begin() + page * 128, image.begin() + page * 128 + 128);
        ASSERT_TRUE(device->send_feature_report(report));
    }
    EXPECT_FALSE(bench->host()->monitor("USBC-A"));

    ASSERT_TRUE(device->write(command({0x07, 0x41})));
    auto shown = bench->host()->monitor("USBC-A");
    ASSERT_TRUE(shown);
    auto parsed = edid::parse(shown->edid);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->vendor.serial, 424242u);
    EXPECT_EQ(parsed->vendor.vendor_id, "ZKR");
    // Display changes re-enumerate the unit too.
    EXPECT_EQ(listed(), 0u);
    clock.advance(1s);
    device = open();

    ASSERT_TRUE(device->write(command({0x07, 0x42})));
    EXPECT_FALSE(bench->host()->monitor("USBC-A"));
    EXPECT_FALSE(unit->display_enabled());
}

TEST_F(UsbcUnitTest, ResetComesBackWithTheDisplayDisabledAndTheMonitorUnplugged) {
    auto device = open();
    ASSERT_TRUE(device->write(command({0x07, 0x41})));
    ASSERT_TRUE(bench->host()->monitor("USBC-A"));
    clock.advance(1s);
    device = open();
    ASSERT_TRUE(device->write(command({0x01, 0x52})));
    EXPECT_FALSE(unit->display_enabled());
    EXPECT_FALSE(bench->host()->monitor("USBC-A"));
    clock.advance(3s);
    ASSERT_EQ(listed(), 1u);
    EXPECT_FALSE(unit->display_enabled());
    EXPECT_FALSE(bench->host()->monitor("USBC-A"));
    // Enabling it again shows the monitor.
    ASSERT_TRUE(open()->write(command({0x07, 0x41})));
    EXPECT_TRUE(bench->host()->monitor("USBC-A"));
}

TEST_F(UsbcUnitTest, ExchangesCarryTheirVirtualTime) {
    auto device = open();
    const auto start = clock.now();
    std::vector<std::uint8_t> buffer(64, 0);
    buffer[0] = 0xE0;
    ASSERT_TRUE(device->get_feature_report(buffer));
    clock.advance(1500ms);
    ASSERT_TRUE(device->write(command({0x08, 0x00, 0x00, 0x00, 0x00})));
    const auto traffic = unit->exchanges();
    ASSERT_EQ(traffic.size(), 2u);
    EXPECT_EQ(traffic[0].time, start);
    EXPECT_EQ(traffic[1].time - traffic[0].time, 1500ms);
}

TEST_F(UsbcUnitTest, EnableWithoutWrittenEdidShowsTheDefaultUsbcEdid) {
    ASSERT_TRUE(open()->write(command({0x07, 0x41})));
    auto shown = bench->host()->monitor("USBC-A");
    ASSERT_TRUE(shown);
    auto parsed = edid::parse(shown->edid);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->monitor_name, std::string(edid::kUsbcMonitorName));
    EXPECT_EQ(parsed->vendor.year, edid::kUsbcEdidYear);
}

TEST_F(UsbcUnitTest, ReattachReplugsTheMonitor) {
    std::vector<orvik_monitor::sim::SimChange> changes;
    bench->host()->add_change_listener([&](auto c) { changes.push_back(c); });
    ASSERT_TRUE(open()->write(command({0x07, 0x52})));
    EXPECT_TRUE(bench->host()->monitor("USBC-A"));
    EXPECT_TRUE(unit->display_enabled());
    EXPECT_FALSE(changes.empty());
}

TEST_F(UsbcUnitTest, FactorySlotsReadAndWrite) {
    auto device = open();
    ASSERT_TRUE(device->write(command({0x0A, 3})));
    std::vector<std::uint8_t> buffer(68, 0);
    buffer[0] = 0xE9;
    buffer[1] = 0x64;
    ASSERT_EQ(device->get_feature_report(buffer).value(), 68u);
    auto payload = nyra::device::factory_slot::decode_slot(
        std::span(buffer).subspan(4), nyra::device::factory_slot::BlockVariant::Standard);
    ASSERT_TRUE(payload);
    EXPECT_EQ(std::vector(payload->begin(), payload->end()),
              (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC}));

    // An empty slot reads as a zero length byte.
    ASSERT_TRUE(device->write(command({0x0A, 1})));
    ASSERT_TRUE(device->get_feature_report(buffer));
    EXPECT_EQ(buffer[4], 0);

    std::vector<std::uint8_t> write(68, 0);
    const std::vector<std::uint8_t> head{0xE8, 0x44, 1, 0, 2, 0xFF, 0x10, 0x20, 0xFF};
    std::copy(head.begin(), head.end(), write.begin());
    ASSERT_TRUE(device->send_feature_report(write));
    EXPECT_EQ(unit->slot(1), (std::vector<std::uint8_t>{0x10, 0x20}));

    write[7 + 1] = 0x00;  // closing sentinel gone
    EXPECT_FALSE(device->send_feature_report(write));
}

TEST_F(UsbcUnitTest, LedCommandsSetTheMode) {
    struct Case {
        std::initializer_list<std::uint8_t> bytes;
        nyra::device::LedMode mode;
    };
    const Case cases[] = {{{0x08, 0x01, 0x14, 0x00, 0x0A}, nyra::device::LedMode::Flash},
                          {{0x08, 0x00, 0x00, 0x00, 0x00}, nyra::device::LedMode::Off},
                          {{0x08, 0x01, 0xFF, 0x00, 0x01}, nyra::device::LedMode::On}};
    auto device = open();
    for (const auto& c : cases) {
        ASSERT_TRUE(device->write(command(c.bytes)));
        EXPECT_EQ(unit->led_mode(), c.mode);
    }
}

TEST_F(UsbcUnitTest, FailsTheNthExchangeAndRecordsTraffic) {
    unit->fail_exchange(2, "cable pulled");
    auto device = open();
    const auto led = command({0x08, 0x00, 0x00, 0x00, 0x00});
    ASSERT_TRUE(device->write(led));
    auto failed = device->write(led);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), nyra::hid::HidError::library("cable pulled"));
    std::vector<std::uint8_t> buffer(64, 0);
    buffer[0] = 0xE0;
    ASSERT_TRUE(device->get_feature_report(buffer));

    auto traffic = unit->exchanges();
    for (auto& e : traffic) e.time = {};
    ASSERT_EQ(traffic.size(), 3u);
    EXPECT_EQ(traffic[0], (Exchange{Exchange::Kind::Write, 0xE1, led, {}, false, {}}));
    EXPECT_EQ(traffic[1], (Exchange{Exchange::Kind::Write, 0xE1, led, {}, true, {}}));
    EXPECT_EQ(traffic[2].kind, Exchange::Kind::GetFeature);
    std::vector<std::uint8_t> request(64, 0);
    request[0] = 0xE0;
    EXPECT_EQ(traffic[2].bytes, request);
    EXPECT_EQ(traffic[2].reply, unit->identity_report());
}

TEST_F(UsbcUnitTest, FlashRowsAreStoredOnlyInFlashWriteMode) {
    // Row 100 belongs to image 1, which the unit (running image 2) may be given.
    auto device = open();
    std::vector<std::uint8_t> row{0xE2, 0x46, 0x64, 0x00};
    row.resize(4 + 128, 0x5A);
    ASSERT_TRUE(device->write(row));
    EXPECT_EQ(unit->flash_row(100), std::vector<std::uint8_t>(128, 0));
    ASSERT_TRUE(device->write(command({0x02, 0x50})));
    ASSERT_TRUE(device->write(command({0x03, 0x64, 0x00})));
    ASSERT_TRUE(device->write(row));
    ASSERT_TRUE(device->write(command({0x02, 0x00})));
    EXPECT_EQ(unit->flash_row(100), std::vector<std::uint8_t>(128, 0x5A));
}

}  // namespace
