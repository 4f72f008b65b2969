// USB-C exchanges against the in-memory HID fake. Expected reports are spelled out byte for byte
// here rather than built from the protocol header, so a mistake shared by the header and the
// code cannot pass.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <span>
#include <sstream>

#include "nyra/device/usbc/firmware_update.hpp"
#include "nyra/device/usbc/usbc.hpp"
#include "nyra_test_support/fake_hid.hpp"
#include "orvik_logger/logger.hpp"

namespace {

namespace usbc = nyra::device::usbc;
using nyra::device::DeviceAccessError;
using nyra::device::DisplayMode;
using nyra::device::LedMode;
using nyra::device::UsbcError;
using nyra::hid::FakeHidApi;
using nyra::hid::FakeHidDeviceState;
using nyra::hid::HidDevice;
using Bytes = std::vector<std::uint8_t>;
using DK = DeviceAccessError::Kind;
using UK = UsbcError::Kind;

/// Bytes from hexadecimal pairs separated by spaces: "E1 08 00".
Bytes hex(std::string_view text) {
    // Each pair goes through stoul in base 16, so "5A" gives 0x5A; text that is not hexadecimal
    // makes stoul throw, which fails the test. The cast keeps the low eight bits, so every pair
    // must stay within FF.
    Bytes out;
    std::istringstream in{std::string(text)};
    std::string pair;
    while (in >> pair) out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    return out;
}

// Joins the parts in the order given. Expected reports are built this way from a literal header, a
// payload and padding, so the header bytes stay readable in the test.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes zeros(std::size_t n) {
    // Parentheses matter: they pick the constructor taking a count and a fill value, where braces
    // would ask for a list holding the two numbers.
    return Bytes(n, 0);
}

/// n bytes counting up from `first`, so a shifted or swapped range shows.
Bytes ramp(std::size_t n, std::uint8_t first) {
    Bytes out(n);
    // The counter is a byte and wraps after 0xFF. ramp(256, 0x00) therefore covers 00 to FF
    // exactly once, and ramp(128, 0x80) ends on FF without wrapping.
    std::iota(out.begin(), out.end(), first);
    return out;
}

/// The outcome of an operation that returns a value, without the value.
template <class T>
nyra::device::usbc::Result status(const std::expected<T, DeviceAccessError>& r) {
    // Dropping the value lets reads such as factory_slot share one case table with operations that
    // return a plain Result. The error is passed on unchanged, so a table can still compare it.
    if (r) return {};
    return std::unexpected(r.error());
}

DeviceAccessError usbc_error(UK kind, std::string message = {}) {
    return DeviceAccessError::from(UsbcError{kind, std::move(message)});
}

// The fake library, its device state and the opened handle belong together: tests drive the handle
// and use the state to script replies, inject failures and read back the traffic. SetUp replaces
// all three, so anything scripted on the state must come after the last SetUp call.
class UsbcFakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        nyra::hid::HidDeviceInfo info;
        info.path = "/dev/hidraw4";
        info.vendor_id = 0x2E8A;
        // A new library each time, so cases in a loop start from a clean device.
        hid = std::make_unique<FakeHidApi>();
        // The returned state stays shared with the test, which is how it sees what the opened
        // device was sent.
        state = hid->add(info);
        auto opened = hid->open_path("/dev/hidraw4");
        // Checked before the dereference below. A failed ASSERT leaves SetUp only, not a test body
        // that called it directly from a loop.
        ASSERT_TRUE(opened);
        device = std::move(*opened);
    }

    std::unique_ptr<FakeHidApi> hid;
    std::shared_ptr<FakeHidDeviceState> state;
    std::unique_ptr<HidDevice> device;
};

// The first 128-byte page runs 00 to 7F and the second 80 to FF, so swapped or repeated pages
// cannot compare equal.
const Bytes kEdid256 = ramp(256, 0x00);
// 61 bytes, 80 to BC, is the longest payload a slot takes; the refusal cases below start at 62.
const Bytes kPayload61 = ramp(61, 0x80);

// One operation with the output reports and feature reports it must produce, each list in sending
// order. An empty list is a requirement too: nothing of that sort may be sent.
struct TrafficCase {
    std::string_view name;
    std::function<usbc::Result(HidDevice&)> run;
    std::vector<Bytes> writes;
    std::vector<Bytes> features;
};

// Runs each operation on a clean device and compares both kinds of traffic in full, so an extra,
// missing or reordered report within a kind fails the case. No case expects both kinds, so order
// between the two never comes into question.
TEST_F(UsbcFakeTest, EachOperationSendsItsReportsByteForByte) {
    // Multi-byte numbers go low byte first: row 0x0312 becomes 12 03. A 256-byte EDID is split
    // into two reports that differ in their third byte, 00 then 01. A slot report is 68 bytes
    // whatever the payload: six header bytes with the length in the fifth, the payload, a closing
    // FF and zero padding. One byte gives 6 + 1 + 1 + 60, and 61 bytes give 6 + 61 + 1 with no
    // padding left.
    const std::vector<TrafficCase> cases = {
        {"led off",
         [](auto& d) { return usbc::set_led_mode(d, LedMode::Off); },
         {hex("E1 08 00 00 00 00 00 00")},
         {}},
        {"led on",
         [](auto& d) { return usbc::set_led_mode(d, LedMode::On); },
         {hex("E1 08 01 FF 00 01 00 00")},
         {}},
        {"led flash",
         [](auto& d) { return usbc::set_led_mode(d, LedMode::Flash); },
         {hex("E1 08 01 14 00 0A 00 00")},
         {}},
        {"reset",
         [](auto& d) { return usbc::send_reset(d); },
         {hex("E1 01 52 00 00 00 00 00")},
         {}},
        {"display enable",
         [](auto& d) { return usbc::send_display_mode(d, DisplayMode::Enable); },
         {hex("E1 07 41 00 00 00 00 00")},
         {}},
        {"display disable",
         [](auto& d) { return usbc::send_display_mode(d, DisplayMode::Disable); },
         {hex("E1 07 42 00 00 00 00 00")},
         {}},
        {"display reattach",
         [](auto& d) { return usbc::send_display_mode(d, DisplayMode::Reattach); },
         {hex("E1 07 52 00 00 00 00 00")},
         {}},
        {"flash row 0x0312",
         [](auto& d) { return usbc::write_flash_row(d, 0x0312, ramp(128, 0x10)); },
         {hex("E1 02 50 00 00 00 00 00"), hex("E1 03 12 03 00 00 00 00"),
          cat({hex("E2 46 12 03"), ramp(128, 0x10)}), hex("E1 02 00 00 00 00 00 00")},
         {}},
        {"edid of 128 bytes",
         [](auto& d) { return usbc::write_edid_bytes(d, ramp(128, 0x40)); },
         {},
         {cat({hex("E5 45 00 00"), ramp(128, 0x40)})}},
        {"edid of 256 bytes",
         [](auto& d) { return usbc::write_edid_bytes(d, kEdid256); },
         {},
         {cat({hex("E5 45 00 00"), ramp(128, 0x00)}), cat({hex("E5 45 01 00"), ramp(128, 0x80)})}},
        {"empty slot payload",
         [](auto& d) { return usbc::set_factory_slot(d, 2, Bytes{}); },
         {},
         {cat({hex("E8 44 02 00 00 FF FF"), zeros(61)})}},
        {"one-byte slot payload",
         [](auto& d) { return usbc::set_factory_slot(d, 0, hex("5A")); },
         {},
         {cat({hex("E8 44 00 00 01 FF 5A FF"), zeros(60)})}},
        {"61-byte slot payload",
         [](auto& d) { return usbc::set_factory_slot(d, 3, kPayload61); },
         {},
         {cat({hex("E8 44 03 00 3D FF"), ramp(61, 0x80), hex("FF")})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the device from the previous case, since the fake's lists accumulate and would
        // otherwise hold that case's reports as well.
        SetUp();
        auto result = c.run(*device);
        EXPECT_TRUE(result) << (result ? "" : debug(result.error()));
        // These are EXPECTs, so the traffic is still compared after a failed result and shows how
        // far the operation got.
        EXPECT_EQ(state->writes(), c.writes);
        EXPECT_EQ(state->feature_reports_sent(), c.features);
    }
}

// Arguments must be checked before the first exchange, so a refused call leaves the unit
// untouched. The cases sit on the edges: slots 0 to 3 are valid and 4 is not, 61 payload bytes fit
// and 62 do not, and an EDID is 128 or 256 bytes. 384 is refused although it is a whole number of
// 128-byte pages.
TEST_F(UsbcFakeTest, RefusedArgumentsCauseNoTraffic) {
    const struct {
        std::string_view name;
        std::function<usbc::Result(HidDevice&)> run;
        DeviceAccessError error;
    } cases[] = {
        {"slot 4 read", [](auto& d) { return status(usbc::factory_slot(d, 4)); },
         usbc_error(UK::ValueOutOfRange)},
        {"slot 255 read", [](auto& d) { return status(usbc::factory_slot(d, 255)); },
         usbc_error(UK::ValueOutOfRange)},
        {"slot 4 write", [](auto& d) { return usbc::set_factory_slot(d, 4, hex("01")); },
         usbc_error(UK::ValueOutOfRange)},
        {"62-byte payload", [](auto& d) { return usbc::set_factory_slot(d, 1, zeros(62)); },
         DeviceAccessError::of(DK::DataTooLarge)},
        {"empty edid", [](auto& d) { return usbc::write_edid_bytes(d, Bytes{}); },
         usbc_error(UK::InvalidEDID)},
        {"127-byte edid", [](auto& d) { return usbc::write_edid_bytes(d, zeros(127)); },
         usbc_error(UK::InvalidEDID)},
        {"129-byte edid", [](auto& d) { return usbc::write_edid_bytes(d, zeros(129)); },
         usbc_error(UK::InvalidEDID)},
        {"255-byte edid", [](auto& d) { return usbc::write_edid_bytes(d, zeros(255)); },
         usbc_error(UK::InvalidEDID)},
        {"257-byte edid", [](auto& d) { return usbc::write_edid_bytes(d, zeros(257)); },
         usbc_error(UK::InvalidEDID)},
        {"384-byte edid", [](auto& d) { return usbc::write_edid_bytes(d, zeros(384)); },
         usbc_error(UK::InvalidEDID)},
        {"short flash row", [](auto& d) { return usbc::write_flash_row(d, 1, zeros(127)); },
         usbc_error(UK::ValueOutOfRange)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto result = c.run(*device);
        // error() may only be read on a failure, hence ASSERT. It leaves the whole test, so a
        // wrongly accepted argument also stops the cases after it.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        // Counts calls of any kind, which also catches an attempt that the report lists would not
        // show.
        EXPECT_EQ(state->calls(), 0u);
    }
}

TEST_F(UsbcFakeTest, TooLargePayloadIsReportedOnStandardOutput) {
    // Capturing has to start before the call, and GetCapturedStdout both ends it and returns the
    // text. The message names the size given and the limit, here 70 and 61.
    testing::internal::CaptureStdout();
    auto result = usbc::set_factory_slot(*device, 0, zeros(70));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Data too large for factory slot: 70 > 61\n");
    EXPECT_EQ(result, std::unexpected(DeviceAccessError::of(DK::DataTooLarge)));
}

// Injects a failure into one kind of HID call and expects the library's own text inside the
// returned error. factory_slot appears twice because it makes two exchanges: it writes a select
// report, then reads a feature report, and either can fail.
TEST_F(UsbcFakeTest, HidFailuresCarryTheLibraryMessage) {
    using Op = FakeHidDeviceState::Op;
    const struct {
        std::string_view name;
        Op op;
        std::function<usbc::Result(HidDevice&)> run;
    } cases[] = {
        {"led", Op::Write, [](auto& d) { return usbc::set_led_mode(d, LedMode::On); }},
        {"reset", Op::Write, [](auto& d) { return usbc::send_reset(d); }},
        {"display", Op::Write,
         [](auto& d) { return usbc::send_display_mode(d, DisplayMode::Disable); }},
        {"slot write", Op::SendFeature,
         [](auto& d) { return usbc::set_factory_slot(d, 1, hex("01 02")); }},
        {"slot select", Op::Write, [](auto& d) { return status(usbc::factory_slot(d, 1)); }},
        {"slot read", Op::GetFeature, [](auto& d) { return status(usbc::factory_slot(d, 1)); }},
        {"device info", Op::GetFeature, [](auto& d) { return status(usbc::read_device_info(d)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Both reads have a reply ready, so the injected failure is the reason for the error
        // rather than an unscripted report. The slot reply is a full 68 bytes: 8 + 60.
        state->set_feature_reply(0xE9, cat({hex("E9 64 01 00 01 FF 33 FF"), zeros(60)}));
        state->set_feature_reply(0xE0, cat({hex("E0"), zeros(63)}));
        // Applies to the next call of this kind only, and must follow SetUp, which would discard
        // it along with the old state.
        state->fail_next(c.op, "pipe error");
        auto result = c.run(*device);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), usbc_error(UK::HidError, "pipe error"));
    }
}

TEST_F(UsbcFakeTest, PartlySentSlotReportIsAnErrorWithBothCounts) {
    // The send itself succeeds but reports 10 bytes taken. The three-byte payload is padded to the
    // fixed 68, so the count has to be compared with the report's length, not the payload's.
    state->accept_feature_bytes(10);
    auto result = usbc::set_factory_slot(*device, 1, hex("01 02 03"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              usbc_error(UK::HidError, "Feature report only partly sent: 10 of 68 bytes"));
}

TEST_F(UsbcFakeTest, FailedEdidPageEndsTheWriteWithCommunicationError) {
    // Page 0 goes out in full, then every later report is cut short.
    ASSERT_TRUE(usbc::write_edid_bytes(*device, ramp(128, 0)));
    // An EDID report is 4 + 128 = 132 bytes, so 100 cuts the next one short.
    state->accept_feature_bytes(100);
    auto result = usbc::write_edid_bytes(*device, kEdid256);
    EXPECT_EQ(result, std::unexpected(DeviceAccessError::of(DK::CommunicationError)));
    // The first page of the second write was cut short and nothing followed it.
    EXPECT_EQ(state->feature_reports_sent().size(), 2u);

    // Clears both the byte limit and the recorded reports before the second kind of failure.
    SetUp();
    state->fail_next(FakeHidDeviceState::Op::SendFeature, "stall");
    EXPECT_EQ(usbc::write_edid_bytes(*device, kEdid256),
              std::unexpected(DeviceAccessError::of(DK::CommunicationError)));
    // Unlike a report cut short, one that fails outright is not recorded, so the list stays empty.
    // The caller gets the same CommunicationError in both situations, without the "stall" text.
    EXPECT_TRUE(state->feature_reports_sent().empty());
}

TEST_F(UsbcFakeTest, FailedLedWriteIsTheHidErrorNotSuccess) {
    // The LED write is the only exchange: a failure there must not read as success.
    state->fail_next(FakeHidDeviceState::Op::Write, "device gone");
    EXPECT_FALSE(usbc::set_led_mode(*device, LedMode::Flash));
    EXPECT_TRUE(state->writes().empty());
}

/// A device whose output reports fail by number (from 1) with "stall"; it keeps every report
/// it was given, failed ones included.
class FailingWritesDevice final : public HidDevice {
  public:
    explicit FailingWritesDevice(std::vector<std::size_t> failing) : failing_(std::move(failing)) {}
    // Public so that a test can compare the order and content of what was tried, whether or not it
    // went through.
    std::vector<Bytes> attempts;

  protected:
    std::expected<std::size_t, nyra::hid::HidError> do_write(
        std::span<const std::uint8_t> data) override {
        // Recorded before the check, so size() is already this report's number, counting from 1,
        // and a failing report is kept as well.
        attempts.emplace_back(data.begin(), data.end());
        if (std::ranges::find(failing_, attempts.size()) != failing_.end())
            return std::unexpected(nyra::hid::HidError::library("stall"));
        return data.size();
    }
    std::expected<std::size_t, nyra::hid::HidError> do_send_feature_report(
        std::span<const std::uint8_t> data) override {
        return data.size();
    }
    std::expected<std::size_t, nyra::hid::HidError> do_get_feature_report(
        std::span<std::uint8_t>) override {
        // An error rather than made-up data: a read that slipped into the flash sequence would
        // surface as a failure.
        return std::unexpected(nyra::hid::HidError::library("no reads here"));
    }

  private:
    std::vector<std::size_t> failing_;
};

// Pins down which of the four reports can fail the call. Errors on the mode and row-select
// commands are logged and the sequence goes on, with success returned. An error on the row data is
// returned without being logged, and the closing command is then not sent.
TEST(UsbcFlashRow, OnlyAFailedRowReportEndsTheCall) {
    const Bytes enter = hex("E1 02 50 00 00 00 00 00");
    // 1022 is 0x03FE, sent as FE 03; both bytes are non-zero and differ, so a swap would show.
    const Bytes select = hex("E1 03 FE 03 00 00 00 00");  // row 1022
    const Bytes row = cat({hex("E2 46 FE 03"), ramp(128, 0x20)});
    const Bytes leave = hex("E1 02 00 00 00 00 00 00");
    const std::string mode = "Error setting flash mode: stall";
    const std::string row_select = "Error setting flash row: stall";
    const struct {
        std::string_view name;
        // Report numbers as FailingWritesDevice counts them: 1 enters the mode, 2 selects the row,
        // 3 carries the data, 4 leaves the mode. An empty list lets all four through.
        std::vector<std::size_t> failing;
        usbc::Result result;
        std::vector<Bytes> attempts;
        std::vector<std::string> errors;
    } cases[] = {
        {"no failure", {}, {}, {enter, select, row, leave}, {}},
        {"entering flash-write mode fails", {1}, {}, {enter, select, row, leave}, {mode}},
        {"selecting the row fails", {2}, {}, {enter, select, row, leave}, {row_select}},
        {"both commands fail", {1, 2}, {}, {enter, select, row, leave}, {mode, row_select}},
        {"the row report fails: no closing command",
         {3},
         std::unexpected(usbc_error(UK::HidError, "stall")),
         {enter, select, row},
         {}},
        {"every report fails",
         {1, 2, 3},
         std::unexpected(usbc_error(UK::HidError, "stall")),
         {enter, select, row},
         {mode, row_select}},
        {"leaving flash-write mode fails", {4}, {}, {enter, select, row, leave}, {mode}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FailingWritesDevice device(c.failing);
        // Created inside the loop and before the call, so it holds the log lines of this case
        // alone.
        orvik_logger::ScopedCapture capture;
        EXPECT_EQ(usbc::write_flash_row(device, 1022, ramp(128, 0x20)), c.result);
        EXPECT_EQ(device.attempts, c.attempts);
        std::vector<std::string> errors;
        // Keeps error lines only, so messages at other levels do not affect the comparison. Their
        // order still counts: a failure entering the mode is logged before one selecting the row.
        for (const auto& line : capture.lines())
            if (line.level == orvik_logger::Level::Error) errors.push_back(line.message);
        EXPECT_EQ(errors, c.errors);
    }
}

/// A device whose 0xE0 and 0xE9 reads fill the buffer from `reply` and return `count`, whatever
/// the reply's length: the library's count and the bytes it filled are independent here.
class ScriptedReadDevice final : public HidDevice {
  public:
    ScriptedReadDevice(Bytes reply, std::size_t count) : reply_(std::move(reply)), count_(count) {}

  protected:
    std::expected<std::size_t, nyra::hid::HidError> do_write(
        std::span<const std::uint8_t> data) override {
        // Claims a complete send, so the select step of a slot read succeeds and the scripted
        // reply decides the outcome.
        return data.size();
    }
    std::expected<std::size_t, nyra::hid::HidError> do_send_feature_report(
        std::span<const std::uint8_t> data) override {
        return data.size();
    }
    std::expected<std::size_t, nyra::hid::HidError> do_get_feature_report(
        std::span<std::uint8_t> buffer) override {
        // Copies no more than the shorter of reply and buffer, so neither is overrun. Buffer bytes
        // past a short reply keep what the caller put there.
        std::copy_n(reply_.begin(), std::min(reply_.size(), buffer.size()), buffer.begin());
        // Returned as given, even when it exceeds the buffer; the cases with a count of 69 or 65
        // depend on that.
        return count_;
    }

  private:
    Bytes reply_;
    std::size_t count_;
};

// The count only decides whether the reply is usable: 4 is too few, since the length is the fifth
// byte, and 69 is more than the 68-byte report. Between those, content is taken from the buffer by
// its own length byte, so a count of 5 still yields AA BB. A length of 3E, or 62, would put the
// closing FF at index 68, just past the end, and gives DataNotFound.
TEST(UsbcSlotRead, ContentRunsToTheEndOfTheReportWhateverTheCount) {
    const Bytes full61 = cat({hex("E9 64 03 00 3D FF"), kPayload61, hex("FF")});
    const Bytes two = cat({hex("E9 64 00 00 02 FF AA BB FF"), zeros(59)});
    const struct {
        std::string_view name;
        Bytes reply;
        std::size_t count;
        std::expected<Bytes, DeviceAccessError> expected;
    } cases[] = {
        // hidraw counts the report-ID byte: a full report gives 68.
        {"61 bytes, hidraw count", full61, 68, kPayload61},
        {"61 bytes, count one more than the report", full61, 69,
         std::unexpected(DeviceAccessError::of(DK::DataInvalid))},
        {"61 bytes, count short of the report", full61, 40, kPayload61},
        {"two bytes, hidraw count", two, 68, hex("AA BB")},
        {"count of five", two, 5, hex("AA BB")},
        {"count of four", two, 4, std::unexpected(DeviceAccessError::of(DK::DataInvalid))},
        {"count of zero", two, 0, std::unexpected(DeviceAccessError::of(DK::DataInvalid))},
        {"empty slot", cat({hex("E9 64 01 00"), zeros(64)}), 68,
         std::unexpected(DeviceAccessError::of(DK::DataNotFound))},
        {"closing sentinel missing", cat({hex("E9 64 00 00 02 FF AA BB 00"), zeros(59)}), 68,
         std::unexpected(DeviceAccessError::of(DK::DataNotFound))},
        {"length past the report", cat({hex("E9 64 00 00 3E FF"), zeros(62)}), 68,
         std::unexpected(DeviceAccessError::of(DK::DataNotFound))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReadDevice device(c.reply, c.count);
        // Slot 3 is requested throughout, although some replies carry another number in their
        // third byte and still yield their content.
        EXPECT_EQ(usbc::factory_slot(device, 3), c.expected);
    }
}

// Shows the lower limit with replies that really are short. Four bytes are DataInvalid, while five
// reach the length byte and a zero there reads as an empty slot. Nine bytes are enough for a
// two-byte payload: 6 + 2 + 1.
TEST_F(UsbcFakeTest, ShortSlotRepliesFromTheLibrary) {
    // The fake returns as many bytes as the scripted reply holds, as hidraw does.
    const struct {
        std::string_view name;
        Bytes reply;
        std::expected<Bytes, DeviceAccessError> expected;
    } cases[] = {
        {"report id only", hex("E9"), std::unexpected(DeviceAccessError::of(DK::DataInvalid))},
        {"four bytes", hex("E9 64 02 00"), std::unexpected(DeviceAccessError::of(DK::DataInvalid))},
        {"five bytes, empty slot", hex("E9 64 02 00 00"),
         std::unexpected(DeviceAccessError::of(DK::DataNotFound))},
        {"nine bytes", hex("E9 64 02 00 02 FF 11 22 FF"), hex("11 22")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        state->set_feature_reply(0xE9, c.reply);
        orvik_logger::ScopedCapture capture;
        EXPECT_EQ(usbc::factory_slot(*device, 2), c.expected);
        // The select report goes out once whatever the reply turns out to be, with the slot number
        // in its third byte.
        EXPECT_EQ(state->writes(), std::vector<Bytes>{hex("E1 0A 02 00 00 00 00 00")});
        EXPECT_TRUE(capture.contains("nyra::device::usbc", orvik_logger::Level::Trace,
                                     "Factory read slot Unused2 (2) set"));
    }
}

/// A full identity report: image 2, silicon id 0x12345678, boot loader 1.3.2 (1), image 1
/// 1.4.0 (12), image 2 2.1.7 (300), identifier 0x123456789ABCDEF0, unused bytes 0xEE (never
/// read).
const Bytes kIdentity64 = cat({hex("E0 EE EE EE 02 EE EE EE 78 56 34 12 01 00 02 13"),
                               hex("EE EE EE EE 0C 00 00 14 EE EE EE EE 2C 01 07 21"),
                               Bytes(12, 0xEE), hex("F0 DE BC 9A 78 56 34 12"), Bytes(12, 0xEE)});

void expect_identity(const std::expected<nyra::device::DeviceInfo, DeviceAccessError>& info) {
    // ASSERT needs a function returning void and leaves only this helper, so the fields below are
    // not read from a failed result.
    ASSERT_TRUE(info) << debug(info.error());
    EXPECT_EQ(info->unit_type, nyra::device::UnitType::Usbc);
    EXPECT_EQ(info->active_image, nyra::device::ActiveImage::Image2);
    EXPECT_EQ(info->silicon_id, 0x12345678u);
    // Each version takes four bytes: build low, build high, revision, then major and minor as two
    // hex digits. 01 00 02 13 is 1.3.2 build 1, and 2C 01 07 21 is 2.1.7 build 300, since 0x012C
    // is 300.
    EXPECT_EQ(info->bootloader_version, (nyra::device::FirmwareVersion{1, 3, 2, 1, 0}));
    EXPECT_EQ(info->fw_version[0], (nyra::device::FirmwareVersion{1, 4, 0, 12, 0}));
    EXPECT_EQ(info->fw_version[1], (nyra::device::FirmwareVersion{2, 1, 7, 300, 0}));
    EXPECT_EQ(info->nyra_id, nyra::device::u128{0x123456789ABCDEF0});
}

// A reply is decoded whole or refused. The 16-byte case already holds the active image, silicon id
// and boot loader version, yet no partial result comes back. Lengths 51 and 52 mark the exact
// limit.
TEST_F(UsbcFakeTest, DeviceInfoNeedsAReplyThatReachesTheLastField) {
    // The fake counts the bytes of the scripted reply, report ID included, as hidraw does. The
    // identifier ends at byte 52: a reply that stops earlier would otherwise decode as zeros.
    const struct {
        std::string_view name;
        std::size_t length;
        bool decodes;
    } cases[] = {
        {"full report", 64, true},
        {"up to the end of the identifier", 52, true},
        {"one byte short of the identifier's end", 51, false},
        {"active image and silicon id only", 16, false},
        {"active image only", 5, false},
        {"report id only", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        state->set_feature_reply(0xE0, Bytes(kIdentity64.begin(), kIdentity64.begin() + c.length));
        orvik_logger::ScopedCapture capture;
        auto info = usbc::read_device_info(*device);
        if (c.decodes) {
            expect_identity(info);
        } else {
            EXPECT_EQ(info, std::unexpected(usbc_error(UK::FailedToReadDeviceInfo)));
            EXPECT_TRUE(capture.contains_text(fmt::format(
                "Device info reply too short: {} bytes, at least 52 expected", c.length)));
        }
    }
}

// The buffer holds the full 64-byte report each time and only the count changes, so a check that
// looked at the buffer's content would pass all four cases. A count of 65 is accepted here,
// whereas a slot read refuses a count one above its report.
TEST(UsbcDeviceInfo, TheLibrarysCountDecidesHowFarTheReplyReaches) {
    // Bytes the library did not count are not the unit's, even when the buffer holds some.
    const struct {
        std::string_view name;
        std::size_t count;
        bool decodes;
    } cases[] = {
        {"hidraw count of a full report", 64, true},
        {"a count one more than the report", 65, true},
        {"a count that stops at the silicon id", 12, false},
        {"a count of zero", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReadDevice device(kIdentity64, c.count);
        auto info = usbc::read_device_info(device);
        if (c.decodes) {
            expect_identity(info);
        } else {
            EXPECT_EQ(info, std::unexpected(usbc_error(UK::FailedToReadDeviceInfo)));
        }
    }
}

TEST_F(UsbcFakeTest, DisplayModeFailureIsLoggedAndReturned) {
    orvik_logger::ScopedCapture capture;
    state->fail_next(FakeHidDeviceState::Op::Write, "gone");
    EXPECT_FALSE(usbc::send_display_mode(*device, DisplayMode::Enable));
    EXPECT_TRUE(capture.contains("nyra::device::usbc", orvik_logger::Level::Error,
                                 "Error setting display: gone"));
    // The injected failure was used up by the first call, so the same device now succeeds. One
    // capture spans both calls and holds the error line as well as the success line.
    EXPECT_TRUE(usbc::send_display_mode(*device, DisplayMode::Enable));
    EXPECT_TRUE(capture.contains("nyra::device::usbc", orvik_logger::Level::Info,
                                 "Successfully set display"));
}

TEST_F(UsbcFakeTest, WriteEdidBuildsTheUnitsEdid) {
    const nyra::device::SimpleScreen screen{{1280, 960}, {400, 300}, 60};
    ASSERT_TRUE(usbc::write_edid(*device, screen, 20000, 1300));
    const auto sent = state->feature_reports_sent();
    // ASSERT guards the indexing below: a 256-byte EDID must have gone out as two pages.
    ASSERT_EQ(sent.size(), 2u);
    auto expected = edid::build_usbc_edid(screen, 20000, 1300);
    ASSERT_TRUE(expected);
    // Skips the four header bytes of each report to compare the EDID alone. The expected bytes
    // come from the library's own builder, so this checks that the arguments and pages arrive
    // intact; the literal bytes further down check the identity fields independently.
    EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].end()),
              Bytes(expected->begin(), expected->begin() + 128));
    EXPECT_EQ(Bytes(sent[1].begin() + 4, sent[1].end()),
              Bytes(expected->begin() + 128, expected->end()));
    // Manufacturer "ZKR" packed into bytes 8-9, product code and serial little-endian.
    EXPECT_EQ(Bytes(sent[0].begin() + 4 + 8, sent[0].begin() + 4 + 16),
              hex("69 72 14 05 20 4E 00 00"));

    SetUp();
    // A screen of zero by zero pixels yields no EDID, and that must be found out before anything
    // is sent.
    const nyra::device::SimpleScreen impossible{{0, 0}, {400, 300}, 60};
    EXPECT_EQ(usbc::write_edid(*device, impossible, 1, 1),
              std::unexpected(usbc_error(UK::InvalidEDID)));
    EXPECT_EQ(state->calls(), 0u);
}

}  // namespace

namespace {

// A meta row names its image's version, checked by its last byte; an erased row names none.
TEST(UsbcMetaRow, NamesTheImagesVersionOnlyWhenItsCheckByteHolds) {
    namespace flash = usbc::flash;
    using nyra::device::FirmwareVersion;
    // Version 2.5.3 build 40000: build low, build high, revision, major * 16 + minor.
    Bytes valid(flash::kRowSize, 0);
    // 40000 is 0x9C40, so the low byte 40 comes first and 9C second. Version 2.5 packs to 0x25.
    valid[0] = 0x40;
    valid[1] = 0x9C;
    valid[2] = 0x03;
    valid[3] = 0x25;
    // The check byte is the XOR of the bytes before it. The rest of the row is zero and adds
    // nothing, so four terms are enough: 0x40 ^ 0x9C ^ 0x03 ^ 0x25 = 0xFA.
    valid[flash::kRowSize - 1] = 0x40 ^ 0x9C ^ 0x03 ^ 0x25;
    Bytes bad_check = valid;
    bad_check[flash::kRowSize - 1] ^= 0x01;
    Bytes changed_after_check = valid;
    // Neither the version nor the check byte is touched, so this row is refused only if the check
    // covers the whole row and not just the first four bytes.
    changed_after_check[64] = 0x01;
    struct Case {
        const char* what;
        Bytes row;
        std::optional<FirmwareVersion> version;
    };
    // The erased rows need a rule of their own, because the check byte can hold by accident: a row
    // of zeros has an XOR of zero, which equals its last byte.
    const Case cases[] = {
        {"a written row", valid, FirmwareVersion{2, 5, 3, 40000, 0}},
        {"erased to zeros", Bytes(flash::kRowSize, 0x00), std::nullopt},
        {"erased to 0xFF", Bytes(flash::kRowSize, 0xFF), std::nullopt},
        {"a wrong check byte", bad_check, std::nullopt},
        {"a byte changed after the check", changed_after_check, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A span of fixed extent built from a pointer requires the count to equal that extent, so
        // each row in the table must be exactly kRowSize bytes long.
        EXPECT_EQ(usbc::meta_row_version(std::span<const std::uint8_t, flash::kRowSize>(
                      c.row.data(), flash::kRowSize)),
                  c.version);
    }
}

}  // namespace
