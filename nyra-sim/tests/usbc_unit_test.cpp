/*
 * Drives the emulated USB-C unit with raw HID reports spelled out byte by byte, and checks what it
 * answers, what it stores and what the virtual host sees. Each test starts from a new bench built
 * from one scenario, opens a handle by path and sends reports through it. Results are read back
 * through the handle or asked of the unit directly. A reset or a display change takes the unit off
 * the bus, so a test that goes on afterwards first advances the virtual clock and opens a new
 * handle.
 */
#include <gtest/gtest.h>

#include <array>

#include "nyra_sim/bench.hpp"

namespace {

using namespace std::chrono_literals;
using nyra::sim::Bench;
using nyra::sim::Exchange;
using nyra::sim::UsbcUnit;

// Many values are chosen so that their byte order or their limits show: 305419896 is 0x12345678,
// build 513 is 0x0201, and 65535 and 255 are the largest build and revision that fit their fields.
// `reset_ms` and `display_ms` set the clock steps of the tests below.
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

// Pads a command to the eight bytes of report 0xE1. `command({0x01, 0x52})` gives E1 01 52 and
// five zeros; a tail longer than seven bytes would run past the end.
std::vector<std::uint8_t> command(std::initializer_list<std::uint8_t> tail) {
    std::vector<std::uint8_t> c(8, 0);
    c[0] = 0xE1;
    std::copy(tail.begin(), tail.end(), c.begin() + 1);
    return c;
}

// clang-format off
/// An EDID of one block: ZKR, product 0x0102, serial 0x12345678, week 0, 2019, 53 cm x 30 cm,
/// 1920 x 1080 at 60 Hz (31 blanking lines, totals 2080 x 1111, 138.51 MHz), "Nyra USBC".
constexpr std::array<std::uint8_t, 128> k1080Edid{
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
    0x69, 0x72, 0x02, 0x01, 0x78, 0x56, 0x34, 0x12, 0x00, 0x1D,
    0x01, 0x04, 0xA5, 0x35, 0x1E, 0x78, 0x02,
    0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54,
    0x00, 0x08, 0x00,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x1B, 0x36, 0x80, 0xA0, 0x70, 0x38, 0x1F, 0x40, 0x30, 0x20, 0x34, 0x00, 0x12, 0x2C, 0x21, 0x00, 0x00, 0x1A,
    0x00, 0x00, 0x00, 0xFC, 0x00, 'N', 'y', 'r', 'a', ' ', 'U', 'S', 'B', 'C', 0x0A, 0x20, 0x20, 0x20,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x52,
};
/// The base block of the EDID a unit of product 3 presents before one is written: ZKR,
/// product 3, serial 0, week 0, 2019, 40 cm x 30 cm, 1024 x 768 at 60 Hz (22 blanking lines,
/// totals 1184 x 790, 56.06 MHz), "Nyra USBC".
constexpr std::array<std::uint8_t, 128> kDefaultEdidBase{
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
    0x69, 0x72, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1D,
    0x01, 0x04, 0xA5, 0x28, 0x1E, 0x78, 0x02,
    0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54,
    0x00, 0x08, 0x00,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0xE6, 0x15, 0x00, 0xA0, 0x40, 0x00, 0x16, 0x30, 0x30, 0x20, 0x34, 0x00, 0x90, 0x2C, 0x11, 0x00, 0x00, 0x1A,
    0x00, 0x00, 0x00, 0xFC, 0x00, 'N', 'y', 'r', 'a', ' ', 'U', 'S', 'B', 'C', 0x0A, 0x20, 0x20, 0x20,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x5C,
};
// clang-format on

class UsbcUnitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = Bench::from_scenario(kScenario, clock);
        ASSERT_TRUE(made) << to_string(made.error());
        bench.emplace(std::move(*made));
        unit = bench->usbc_units().at(0);
    }

    // Gives null, after marking the test failed, when the path cannot be opened. It uses EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<nyra::hid::HidDevice> open() {
        auto device = bench->hid()->open_path("/dev/hidraw7");
        EXPECT_TRUE(device) << (device ? "" : device.error().message);
        return device ? std::move(*device) : nullptr;
    }

    // The number of devices under the scenario's vendor id: 1 while the unit is on the bus, 0
    // while it is away.
    std::size_t listed() { return bench->hid()->enumerate(4660).value().size(); }

    orvik_core::VirtualClock clock;
    std::optional<Bench> bench;
    std::shared_ptr<UsbcUnit> unit;
};

TEST_F(UsbcUnitTest, IdentityReportCarriesTheScenarioValues) {
    auto device = open();
    std::vector<std::uint8_t> buffer(64, 0);
    buffer[0] = 0xE0;
    auto count = device->get_feature_report(buffer);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 64u);
    std::vector<std::uint8_t> expected(64, 0);
    expected[0] = 0xE0;
    expected[4] = 0x02;  // image 2 runs
    // Lays bytes over a report of zeros. Whatever is not put must read as zero, because the whole
    // buffer is compared at the end.
    const auto put = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(8, {0x78, 0x56, 0x34, 0x12});  // silicon id 0x12345678
    // Versions packed: build low, build high, revision, major · 16 + minor.
    put(12, {0x01, 0x02, 0x07, 0x21});                          // boot loader 2.1.7 build 513
    // Build 65535 gives FF FF, and 1 · 16 + 15 gives 0x1F, with 15 being the largest minor that
    // fits the lower half of the byte.
    put(20, {0xFF, 0xFF, 0x00, 0x1F});                          // image 1: 1.15.0 build 65535
    put(28, {0x00, 0x00, 0xFF, 0x30});                          // image 2: 3.0.255 build 0
    put(44, {0xF0, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12});  // unit id 0x123456789ABCDEF0
    EXPECT_EQ(buffer, expected);
}

TEST_F(UsbcUnitTest, EnumeratesOnlyUnderItsVendorId) {
    EXPECT_EQ(listed(), 1u);
    // 0x2e8a is a different vendor id from the scenario's 4660, so the unit must not appear under
    // it.
    EXPECT_TRUE(bench->hid()->enumerate(0x2e8a).value().empty());
    EXPECT_FALSE(bench->hid()->open_path("/dev/hidraw9"));
}

TEST_F(UsbcUnitTest, ResetDropsOffTheBusForTheConfiguredTime) {
    auto device = open();
    ASSERT_TRUE(device->write(command({0x01, 0x52})));
    EXPECT_EQ(unit->resets(), 1u);
    // The unit is gone as soon as the reset command has been written, before the clock has moved.
    EXPECT_EQ(listed(), 0u);
    EXPECT_FALSE(bench->hid()->open_path("/dev/hidraw7"));
    // One millisecond short of `reset_ms`; the next step reaches 3000 exactly, which pins the
    // moment of return from both sides.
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
    // Uses a bench of its own on the fixture's clock. The scenario gives neither path nor vendor
    // id, so the unit is found under the defaults, `/dev/hidraw-sim0` and `kDefaultVendorId`.
    auto made = Bench::from_scenario(
        R"({"usbc": [{"faults": {"never_return_after_reset": true}}]})", clock);
    ASSERT_TRUE(made) << to_string(made.error());
    auto device = made->hid()->open_path("/dev/hidraw-sim0").value();
    ASSERT_TRUE(device->write(command({0x01, 0x52})));
    // Far beyond any reset time used here, and virtual, so the test does not really wait.
    clock.advance(1h);
    EXPECT_TRUE(made->hid()->enumerate(nyra::sim::kDefaultVendorId).value().empty());
}

TEST_F(UsbcUnitTest, DisplayModesPlugTheMonitorInAndOut) {
    auto device = open();
    // Header of an EDID page: 0xE5, 0x45, the page number and 0, followed by 128 bytes. This EDID
    // has one block, so page 0 is enough.
    std::vector<std::uint8_t> report{0xE5, 0x45, 0x00, 0x00};
    report.insert(report.end(), k1080Edid.begin(), k1080Edid.end());
    ASSERT_TRUE(device->send_feature_report(report));
    // Writing an EDID does not plug the monitor in; that takes the enable command that follows.
    EXPECT_FALSE(bench->host()->monitor("USBC-A"));

    ASSERT_TRUE(device->write(command({0x07, 0x41})));
    auto shown = bench->host()->monitor("USBC-A");
    ASSERT_TRUE(shown);
    // Just the one written block is shown, without a second page behind it.
    EXPECT_EQ(shown->edid, std::vector<std::uint8_t>(k1080Edid.begin(), k1080Edid.end()));
    EXPECT_EQ(shown->width, 1920u);
    EXPECT_EQ(shown->height, 1080u);
    // Display changes re-enumerate the unit too.
    EXPECT_EQ(listed(), 0u);
    // `display_ms` is 1000, so after this second the unit can be opened again for the next
    // command.
    clock.advance(1s);
    device = open();

    ASSERT_TRUE(device->write(command({0x07, 0x42})));
    EXPECT_FALSE(bench->host()->monitor("USBC-A"));
    EXPECT_FALSE(unit->display_enabled());
}

TEST_F(UsbcUnitTest, ResetComesBackWithTheDisplayDisabledAndTheMonitorUnplugged) {
    auto device = open();
    ASSERT_TRUE(device->write(command({0x07, 0x41})));
    // Makes sure there is a monitor to lose; otherwise its absence after the reset would prove
    // nothing.
    ASSERT_TRUE(bench->host()->monitor("USBC-A"));
    clock.advance(1s);
    device = open();
    ASSERT_TRUE(device->write(command({0x01, 0x52})));
    // The display is off already while the unit is away. The same two checks are repeated after
    // its return, to show that coming back does not switch it on again.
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
    // The difference is exactly the time advanced by the test, so the exchanges themselves take no
    // virtual time.
    EXPECT_EQ(traffic[1].time - traffic[0].time, 1500ms);
}

TEST_F(UsbcUnitTest, EnableWithoutWrittenEdidShowsTheDefaultUsbcEdid) {
    ASSERT_TRUE(open()->write(command({0x07, 0x41})));
    auto shown = bench->host()->monitor("USBC-A");
    ASSERT_TRUE(shown);
    // Guards the range taken below. More bytes may follow the base block, and they are not
    // compared here.
    ASSERT_GE(shown->edid.size(), 128u);
    EXPECT_EQ(std::vector<std::uint8_t>(shown->edid.begin(), shown->edid.begin() + 128),
              std::vector<std::uint8_t>(kDefaultEdidBase.begin(), kDefaultEdidBase.end()));
}

TEST_F(UsbcUnitTest, ReattachReplugsTheMonitor) {
    std::vector<orvik_monitor::sim::SimChange> changes;
    // Registered before the command, so that the changes it causes are collected.
    bench->host()->add_change_listener([&](auto c) { changes.push_back(c); });
    // The display has not been enabled in this test, yet the command leaves it enabled and the
    // monitor present.
    ASSERT_TRUE(open()->write(command({0x07, 0x52})));
    EXPECT_TRUE(bench->host()->monitor("USBC-A"));
    EXPECT_TRUE(unit->display_enabled());
    EXPECT_FALSE(changes.empty());
}

TEST_F(UsbcUnitTest, FactorySlotsReadAndWrite) {
    auto device = open();
    // Selects the slot that the following 0xE9 read returns; the read itself carries no slot
    // number in its request.
    ASSERT_TRUE(device->write(command({0x0A, 3})));
    std::vector<std::uint8_t> buffer(68, 0);
    buffer[0] = 0xE9;
    buffer[1] = 0x64;
    ASSERT_EQ(device->get_feature_report(buffer).value(), 68u);
    // The slot number, 0, then the block: length, 0xFF, the payload, 0xFF; zeros after it.
    std::vector<std::uint8_t> reply{0xE9, 0x64, 0x03, 0x00, 0x03, 0xFF, 0xAA, 0xBB, 0xCC, 0xFF};
    reply.resize(68, 0x00);
    EXPECT_EQ(buffer, reply);

    // An empty slot reads as a zero length byte.
    ASSERT_TRUE(device->write(command({0x0A, 1})));
    ASSERT_TRUE(device->get_feature_report(buffer));
    // Byte 4 is the length. The buffer still held slot 3's answer with a length of 3, so the zero
    // must come from this read.
    EXPECT_EQ(buffer[4], 0);

    std::vector<std::uint8_t> write(68, 0);
    // Same block layout as in the answer, under the write header 0xE8, 0x44: slot 1, 0, length 2,
    // 0xFF, the bytes 10 20, and the closing 0xFF.
    const std::vector<std::uint8_t> head{0xE8, 0x44, 1, 0, 2, 0xFF, 0x10, 0x20, 0xFF};
    std::copy(head.begin(), head.end(), write.begin());
    ASSERT_TRUE(device->send_feature_report(write));
    EXPECT_EQ(unit->slot(1), (std::vector<std::uint8_t>{0x10, 0x20}));

    // The payload fills bytes 6 and 7, so the closing sentinel is byte 8. Without it the unit
    // refuses the report and the sender gets an error.
    write[7 + 1] = 0x00;  // closing sentinel gone
    EXPECT_FALSE(device->send_feature_report(write));
}

TEST_F(UsbcUnitTest, LedCommandsSetTheMode) {
    struct Case {
        std::initializer_list<std::uint8_t> bytes;
        nyra::device::LedMode mode;
    };
    // Each case asks for a different mode from the one before, so a command that changed nothing
    // would be noticed.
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
    // Counted from 1 over the unit's exchanges. Opening a handle is not one of them, so the second
    // write fails.
    unit->fail_exchange(2, "cable pulled");
    auto device = open();
    const auto led = command({0x08, 0x00, 0x00, 0x00, 0x00});
    ASSERT_TRUE(device->write(led));
    auto failed = device->write(led);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), nyra::hid::HidError::library("cable pulled"));
    std::vector<std::uint8_t> buffer(64, 0);
    buffer[0] = 0xE0;
    // The failure is spent on one exchange; the next works on the same handle.
    ASSERT_TRUE(device->get_feature_report(buffer));

    auto traffic = unit->exchanges();
    for (auto& e : traffic) e.time = {};
    ASSERT_EQ(traffic.size(), 3u);
    EXPECT_EQ(traffic[0], (Exchange{Exchange::Kind::Write, 0xE1, led, {}, false, {}}));
    // A failed exchange is recorded too, with its bytes and the failed mark.
    EXPECT_EQ(traffic[1], (Exchange{Exchange::Kind::Write, 0xE1, led, {}, true, {}}));
    EXPECT_EQ(traffic[2].kind, Exchange::Kind::GetFeature);
    std::vector<std::uint8_t> request(64, 0);
    request[0] = 0xE0;
    // `bytes` keeps the request as it was sent and `reply` the answer, although the device call
    // uses one buffer for both.
    EXPECT_EQ(traffic[2].bytes, request);
    EXPECT_EQ(traffic[2].reply, unit->identity_report());
}

TEST_F(UsbcUnitTest, FlashRowsAreStoredOnlyInFlashWriteMode) {
    // Row 100 belongs to image 1, which the unit (running image 2) may be given.
    auto device = open();
    // The row number is low byte first: 0x64, 0x00 is row 100.
    std::vector<std::uint8_t> row{0xE2, 0x46, 0x64, 0x00};
    row.resize(4 + 128, 0x5A);
    // The write succeeds although the unit drops the row, so its result does not tell whether
    // anything was stored. That is why the row is read from the unit afterwards.
    ASSERT_TRUE(device->write(row));
    EXPECT_EQ(unit->flash_row(100), std::vector<std::uint8_t>(128, 0));
    ASSERT_TRUE(device->write(command({0x02, 0x50})));
    // Flash-write mode comes first, then the row selection, then the data. Both the selection and
    // the row report name row 100.
    ASSERT_TRUE(device->write(command({0x03, 0x64, 0x00})));
    ASSERT_TRUE(device->write(row));
    ASSERT_TRUE(device->write(command({0x02, 0x00})));
    EXPECT_EQ(unit->flash_row(100), std::vector<std::uint8_t>(128, 0x5A));
}

}  // namespace
