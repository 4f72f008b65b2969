// The station's USB-C exchanges against the emulated unit: what the unit ends up holding, and the
// exact bytes it received. Expected bytes are spelled out here, not taken from the protocol
// header.

#include <gtest/gtest.h>

#include <numeric>

#include <nyra/device/usbc/usbc.hpp>
#include <orvik_core/clock.hpp>

#include "nyra_sim/bench.hpp"

namespace {

namespace usbc = nyra::device::usbc;
using nyra::device::DeviceAccessError;
using nyra::device::LedMode;
using nyra::device::UsbcError;
using nyra::sim::Bench;
using nyra::sim::Exchange;
using nyra::sim::UsbcUnit;
using Bytes = std::vector<std::uint8_t>;
using Kind = Exchange::Kind;

// The test values below come from here: `nyra_id` is 0x0123456789ABCDEF in decimal, slot 0 holds
// the two bytes 01 02, and slots 1 to 3 start out empty.
constexpr std::string_view kScenario = R"({
  "usbc": [{
    "path": "/dev/hidraw2", "vendor_id": 11914, "active_image": "image1",
    "silicon_id": 3054317936, "nyra_id": 81985529216486895,
    "slots": ["0102", null, null, null]
  }]
})";

// Counts up from `first` and wraps after 0xFF, so `ramp(256, 0x03)` runs 0x03 to 0xFF and then
// 0x00 to 0x02. Neighbouring bytes differ, which makes a shifted or swapped byte show up in a
// comparison.
Bytes ramp(std::size_t n, std::uint8_t first) {
    Bytes out(n);
    std::iota(out.begin(), out.end(), first);
    return out;
}

// Builds an eight-byte command report: 0xE1, the tail, then zeros. `command({0x0A, 0x00})` is E1
// 0A followed by six zeros. The copy does not check its length, so the tail must hold at most
// seven bytes.
Bytes command(std::initializer_list<std::uint8_t> tail) {
    Bytes c(8, 0);
    c[0] = 0xE1;
    std::copy(tail.begin(), tail.end(), c.begin() + 1);
    return c;
}

// The report number is taken from the first byte, so `bytes` must not be empty. The time stays at
// its default, so the result only equals traffic that went through `untimed`.
Exchange write(Bytes bytes, bool failed = false) {
    return Exchange{Kind::Write, bytes[0], bytes, {}, failed, {}};
}

/// The traffic without its times (the pacing tests look at those).
std::vector<Exchange> untimed(std::vector<Exchange> traffic) {
    for (auto& e : traffic) e.time = {};
    return traffic;
}

// Holds one emulated unit and an open handle to it. The station's functions act through `device`,
// while `unit` is the view from the other side: what was stored and what arrived.
class UsbcProtocolTest : public ::testing::Test {
  protected:
    // Also called in the middle of a test to start over: it replaces the bench, the unit and the
    // handle, so stored rows, planned failures and recorded exchanges are gone. The clock is kept
    // and goes on from where it was.
    void SetUp() override {
        auto made = Bench::from_scenario(kScenario, clock);
        ASSERT_TRUE(made) << to_string(made.error());
        bench.emplace(std::move(*made));
        unit = bench->usbc_units().at(0);
        auto opened = bench->hid()->open_path("/dev/hidraw2");
        ASSERT_TRUE(opened);
        device = std::move(*opened);
    }

    /// Makes the k-th exchange from now fail.
    void fail_in(std::size_t k) { unit->fail_exchange(unit->exchanges().size() + k, "stall"); }

    // Declared first so that it is destroyed last, after the bench that was built on it.
    orvik_core::VirtualClock clock;
    std::optional<Bench> bench;
    std::shared_ptr<UsbcUnit> unit;
    std::unique_ptr<nyra::hid::HidDevice> device;
};

TEST_F(UsbcProtocolTest, DeviceInfoAndSlotReadsSendTheirBuffersAndDecode) {
    auto info = usbc::read_device_info(*device);
    ASSERT_TRUE(info) << debug(info.error());
    EXPECT_EQ(info->silicon_id, 3054317936u);
    EXPECT_EQ(info->nyra_id, nyra::device::u128{81985529216486895u});
    EXPECT_EQ(info->active_image, nyra::device::ActiveImage::Image1);

    // A slot read takes two exchanges: a command that selects the slot, then a feature read that
    // fetches it. With the identity read before it, that makes the three exchanges checked below.
    EXPECT_EQ(usbc::factory_slot(*device, 0), (Bytes{0x01, 0x02}));

    const auto ex = untimed(unit->exchanges());
    ASSERT_EQ(ex.size(), 3u);
    Bytes info_buffer(64, 0);
    info_buffer[0] = 0xE0;
    EXPECT_EQ(ex[0].kind, Kind::GetFeature);
    // For a feature read, `bytes` holds the buffer as the station sent it, not the answer: the
    // report number, and zeros in the rest.
    EXPECT_EQ(ex[0].bytes, info_buffer);
    EXPECT_EQ(ex[1], write(command({0x0A, 0x00})));
    Bytes slot_buffer(68, 0);
    slot_buffer[0] = 0xE9;
    slot_buffer[1] = 0x64;
    EXPECT_EQ(ex[2].kind, Kind::GetFeature);
    EXPECT_EQ(ex[2].bytes, slot_buffer);
}

// A slot report is 68 bytes: four of header, the length, 0xFF, the payload and a closing 0xFF.
// That leaves 68 - 7 = 61 bytes for the largest payload, which is why the cases stop there.
TEST_F(UsbcProtocolTest, SlotPayloadsComeBackAsWritten) {
    const struct {
        std::uint8_t slot;
        Bytes payload;
    } cases[] = {
        {0, {0x42}},
        {1, ramp(30, 0x20)},
        // The closing sentinel is the report's last byte: only read back when the content is
        // taken to the end of the report.
        {2, ramp(61, 0xA0)},
        {3, ramp(60, 0x00)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.slot));
        ASSERT_TRUE(usbc::set_factory_slot(*device, c.slot, c.payload));
        // Checked on the unit first and then through the station's own read, so that a write and a
        // read that are wrong in the same way cannot cancel out.
        EXPECT_EQ(unit->slot(c.slot), c.payload);
        EXPECT_EQ(usbc::factory_slot(*device, c.slot), c.payload);
    }
    // Each slot still holds its own payload after the others were written.
    for (const auto& c : cases) EXPECT_EQ(usbc::factory_slot(*device, c.slot), c.payload);
}

// Slot 0 is emptied by writing a payload of no bytes, while slot 3 was null in the scenario. Both
// must give the same error, not an empty payload.
TEST_F(UsbcProtocolTest, EmptySlotReadsAsDataNotFound) {
    ASSERT_TRUE(usbc::set_factory_slot(*device, 0, Bytes{}));
    EXPECT_EQ(usbc::factory_slot(*device, 0),
              std::unexpected(DeviceAccessError::of(DeviceAccessError::Kind::DataNotFound)));
    EXPECT_EQ(usbc::factory_slot(*device, 3),
              std::unexpected(DeviceAccessError::of(DeviceAccessError::Kind::DataNotFound)));
}

TEST_F(UsbcProtocolTest, EdidPagesReachTheUnit) {
    // 256 bytes make two pages of 128, numbered 0 and 1.
    const Bytes edid = ramp(256, 0x03);
    ASSERT_TRUE(usbc::write_edid_bytes(*device, edid));
    EXPECT_EQ(unit->edid(), edid);

    // A fresh bench drops the exchanges of the successful write, so the count below covers the
    // refused one alone.
    SetUp();
    unit->refuse_edid_page(1);
    EXPECT_EQ(usbc::write_edid_bytes(*device, edid),
              std::unexpected(DeviceAccessError::of(DeviceAccessError::Kind::CommunicationError)));
    const auto ex = unit->exchanges();
    // Page 0 has already gone out when page 1 is refused. Two exchanges in all show that the
    // refused page is not sent again.
    ASSERT_EQ(ex.size(), 2u);
    EXPECT_EQ((Bytes{ex[0].bytes.begin(), ex[0].bytes.begin() + 4}), (Bytes{0xE5, 0x45, 0, 0}));
    EXPECT_EQ((Bytes{ex[1].bytes.begin(), ex[1].bytes.begin() + 4}), (Bytes{0xE5, 0x45, 1, 0}));
}

TEST_F(UsbcProtocolTest, LedModesReachTheUnit) {
    const struct {
        LedMode mode;
        Bytes report;
    } cases[] = {
        {LedMode::On, command({0x08, 0x01, 0xFF, 0x00, 0x01})},
        {LedMode::Flash, command({0x08, 0x01, 0x14, 0x00, 0x0A})},
        {LedMode::Off, command({0x08, 0x00, 0x00, 0x00, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(debug(c.mode));
        // Without this the list would still hold the reports of the earlier modes, and the check
        // for exactly one report per call would fail.
        unit->clear_exchanges();
        ASSERT_TRUE(usbc::set_led_mode(*device, c.mode));
        EXPECT_EQ(untimed(unit->exchanges()), std::vector<Exchange>{write(c.report)});
        EXPECT_EQ(unit->led_mode(), c.mode);
    }
}

// Storing a row takes four exchanges in a fixed order, and each case breaks a different one. What
// the call returns and what the unit holds are checked apart, because they can disagree: two cases
// report success with nothing stored.
TEST_F(UsbcProtocolTest, FlashRowIsStoredOrTheCallFails) {
    const Bytes data = ramp(128, 0x55);
    const Exchange enter = write(command({0x02, 0x50}));
    // The row number goes low byte first. Row 0x0209 is 521, among the rows that a unit running
    // image 1 accepts.
    const Exchange select = write(command({0x03, 0x09, 0x02}));  // row 0x0209
    Bytes row_report{0xE2, 0x46, 0x09, 0x02};
    row_report.insert(row_report.end(), data.begin(), data.end());
    const Exchange row = write(row_report);
    const Exchange leave = write(command({0x02, 0x00}));
    // Works on its own copy, so `enter`, `select`, `row` and `leave` stay unmarked for the other
    // cases.
    auto failed = [](Exchange e) {
        e.failed = true;
        return e;
    };
    // The text must match the one `fail_in` gives the unit, since the whole error is compared.
    const UsbcError hid_stall{UsbcError::Kind::HidError, "stall"};

    const struct {
        std::string_view name;
        // Counted from 1 within the call: 3 is the row report, after which the call gives up and
        // leaving flash-write mode is not sent.
        std::size_t failing;  // 0: none
        bool succeeds;
        bool stored;
        std::vector<Exchange> exchanges;
    } cases[] = {
        {"no failure", 0, true, true, {enter, select, row, leave}},
        // The commands' failures are only logged and the row report still goes out; without
        // flash-write mode or the row selected the unit drops it.
        {"entering flash-write mode fails", 1, true, false, {failed(enter), select, row, leave}},
        {"selecting the row fails", 2, true, false, {enter, failed(select), row, leave}},
        {"the row report fails", 3, false, false, {enter, select, failed(row)}},
        // The row is stored by then: only logged.
        {"leaving flash-write mode fails", 4, true, true, {enter, select, row, failed(leave)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.failing != 0) fail_in(c.failing);
        auto result = usbc::write_flash_row(*device, 0x0209, data);
        if (c.succeeds) {
            EXPECT_TRUE(result) << debug(result.error());
        } else {
            EXPECT_EQ(result, std::unexpected(DeviceAccessError::from(hid_stall)));
        }
        // A row that was not stored reads as 128 zeros.
        EXPECT_EQ(unit->flash_row(0x0209), c.stored ? data : Bytes(128, 0));
        EXPECT_EQ(untimed(unit->exchanges()), c.exchanges);
    }
}

}  // namespace
