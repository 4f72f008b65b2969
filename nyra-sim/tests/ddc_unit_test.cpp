/*
 * Tests a simulated DDC unit through the channel a host would use, mostly at the level of single
 * 16-bit words. Longer payloads travel as multi-packet transfers: a length word, the data words,
 * and a final word with an XOR checksum. A write has no reply, so the tests learn whether it took
 * effect from the unit's records of exchanges and transfers, from its slots and flash, or from the
 * EDID on the host. Absences after a reset or display change are measured on a virtual clock. The
 * last tests configure faults and check how the unit behaves under them.
 */
#include <gtest/gtest.h>

#include <edid/parse.hpp>
#include <nyra/device/ddc/nyravcp.hpp>
#include <orvik_monitor/display_enumerator.hpp>

#include "nyra_sim/bench.hpp"

namespace {

using namespace std::chrono_literals;
using nyra::sim::Bench;
using nyra::sim::DdcTransfer;
using nyra::sim::DdcUnit;

// Writes the monitor name, which makes the framing tests easy to observe: an accepted transfer
// shows up in the EDID.
constexpr std::uint8_t kName = 0xEF;
// Reads and writes the block of the slot selected through 0xE9.
constexpr std::uint8_t kSlotData = 0xE8;

// The two absences differ, 3000 and 800 ms, so a test can tell which of them a command used. Slot
// 1 is left empty between two filled ones.
constexpr std::string_view kScenario = R"({
  "ddc": [{
    "kind": "hdmi", "monitor": "HDMI-7", "serial": 4242, "product_id": 77,
    "slots": ["0a0b", null, "c0ffee"], "reset_ms": 3000, "display_ms": 800
  }]
})";

/// Bytes 'A', 'B', ... of the given length.
std::vector<std::uint8_t> letters(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    // The alphabet starts over after 26 bytes, so byte 26 is 'A' again.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>('A' + i % 26);
    return out;
}

/// The words a host sends for a multi-packet write of `bytes`.
std::vector<std::uint16_t> frame(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint16_t> words{static_cast<std::uint16_t>(bytes.size())};
    std::uint8_t x = 0;
    // The checksum covers the payload only, not the length word.
    for (auto b : bytes) x ^= b;
    // The condition stops before an unpaired last byte: for 3 bytes only the pair at index 0 is
    // sent here, and for none the loop does not run.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        words.push_back(static_cast<std::uint16_t>((bytes[i] << 8) | bytes[i + 1]));
    }
    // An even payload leaves the final word free, so the XOR goes above the filler 0x6A. An odd
    // one puts its last byte there instead: the single byte 0x05 becomes the words 0x0001 and
    // 0x0505.
    if (bytes.size() % 2 == 0) {
        words.push_back(static_cast<std::uint16_t>((x << 8) | 0x6A));
    } else {
        words.push_back(static_cast<std::uint16_t>((bytes.back() << 8) | x));
    }
    return words;
}

// Holds a bench with one DDC unit on a virtual clock. Fault tests call make again with their own
// scenario, which replaces the bench but keeps the clock.
class DdcUnitTest : public ::testing::Test {
  protected:
    void SetUp() override { make(kScenario); }

    void make(std::string_view scenario) {
        auto made = Bench::from_scenario(scenario, clock);
        ASSERT_TRUE(made) << to_string(made.error());
        bench.emplace(std::move(*made));
        // Has to be fetched again with each new bench, or the tests would go on talking to the
        // unit of the previous one.
        unit = bench->ddc_units().at(0);
    }

    orvik_monitor::DdcChannel& channel() { return *unit; }

    /// Sends the framed words; the result of the last one.
    std::expected<void, orvik_monitor::DdcError> send(std::uint8_t code,
                                                      const std::vector<std::uint16_t>& words) {
        std::expected<void, orvik_monitor::DdcError> r;
        // Earlier results are overwritten, so a failure in the middle shows only if the last word
        // fails too, as it does once the unit has left the bus. With no words the result is a
        // success.
        for (auto w : words) r = channel().write(code, w);
        return r;
    }

    /// A multi-packet read as a host makes it; the final word is returned second. An odd
    /// length's last byte is taken from the final word's high byte.
    std::pair<std::vector<std::uint8_t>, std::uint16_t> read_transfer(std::uint8_t code) {
        const std::uint16_t length = channel().read(code).value().current;
        std::vector<std::uint8_t> bytes;
        // The division drops an odd byte: a length of 5 gives two data words, and the fifth byte
        // comes with the final word.
        for (std::size_t i = 0; i < length / 2u; ++i) {
            const std::uint16_t w = channel().read(code).value().current;
            bytes.push_back(static_cast<std::uint8_t>(w >> 8));
            bytes.push_back(static_cast<std::uint8_t>(w));
        }
        const std::uint16_t final_word = channel().read(code).value().current;
        if (length % 2 != 0) bytes.push_back(static_cast<std::uint8_t>(final_word >> 8));
        return {bytes, final_word};
    }

    // The EDID as the host sees it, or nothing while the monitor is away. An EDID that does not
    // parse fails the test.
    std::optional<edid::Edid> shown() {
        auto monitor = bench->host()->monitor("HDMI-7");
        if (!monitor) return std::nullopt;
        auto parsed = edid::parse(monitor->edid);
        EXPECT_TRUE(parsed);
        return parsed ? std::optional(*parsed) : std::nullopt;
    }

    orvik_core::VirtualClock clock;
    std::optional<Bench> bench;
    std::shared_ptr<DdcUnit> unit;
};

TEST_F(DdcUnitTest, MultiPacketWritesArriveWhole) {
    // Covers no payload, a short odd one, an even one and the longest that is accepted, since a
    // length of 512 is refused.
    for (std::size_t size : {0u, 3u, 64u, 511u}) {
        SCOPED_TRACE(size);
        const auto bytes = size == 3 ? std::vector<std::uint8_t>{1, 2, 3} : letters(size);
        const auto words = frame(bytes);
        // Length word, whole pairs and final word: 511 bytes make 1 + 255 + 1 = 257 words.
        EXPECT_EQ(words.size(), 2 + size / 2);
        ASSERT_TRUE(send(kName, words));
        ASSERT_FALSE(unit->transfers().empty());
        EXPECT_EQ(unit->transfers().back(), (DdcTransfer{kName, bytes, true, {}}));
    }
    // The three-byte write travels as length, one data word and the last byte with the XOR.
    EXPECT_EQ(frame({1, 2, 3}), (std::vector<std::uint16_t>{0x0003, 0x0102, 0x0300}));
    // Even an empty payload needs its final word, with an XOR of zero above the filler.
    EXPECT_EQ(frame({}), (std::vector<std::uint16_t>{0x0000, 0x006A}));
}

TEST_F(DdcUnitTest, WrongFinalWordIsDroppedSilentlyAndTheNextTransferStartsClean) {
    struct Case {
        std::size_t size;
        std::uint16_t flip;  // XORed into the final word
    };
    // The flips hit different parts of the final word. In even sizes 0x0001 spoils the filler and
    // 0x0100 the XOR. In odd sizes the low bits spoil the XOR, and 0x0100 spoils the last data
    // byte, which then no longer fits the XOR.
    for (const Case& c :
         {Case{0, 0x0001}, Case{4, 0x0100}, Case{3, 0x0001}, Case{3, 0x0100}, Case{511, 0x0080}}) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, flip " << c.flip);
        const auto bytes = letters(c.size);
        auto words = frame(bytes);
        words.back() ^= c.flip;
        // Set VCP Feature has no reply: the host cannot tell, only the unit's record does.
        ASSERT_TRUE(send(kName, words));
        EXPECT_FALSE(unit->transfers().back().accepted);
        EXPECT_NE(unit->transfers().back().reason.find("final word"), std::string::npos);
        EXPECT_FALSE(unit->exchanges().back().dropped.empty());
        EXPECT_EQ(shown()->monitor_name, "Nyra Zero");

        // A short transfer directly afterwards shows that no words of the rejected one are left
        // over.
        ASSERT_TRUE(send(kName, frame(letters(5))));
        EXPECT_EQ(shown()->monitor_name, "ABCDE");
        // Puts the name back, since the next case checks that it is unchanged.
        ASSERT_TRUE(send(kName, frame({'N', 'y', 'r', 'a', ' ', 'Z', 'e', 'r', 'o'})));
    }
}

TEST_F(DdcUnitTest, OversizedLengthWordIsDropped) {
    // One more than the longest accepted payload. The length word alone is enough for the refusal.
    ASSERT_TRUE(channel().write(kName, 512));
    EXPECT_NE(unit->exchanges().back().dropped.find("512"), std::string::npos);
    // Nothing is in progress: a complete transfer goes through right after.
    ASSERT_TRUE(send(kName, frame(letters(2))));
    EXPECT_EQ(unit->transfers().back(), (DdcTransfer{kName, letters(2), true, {}}));
}

TEST_F(DdcUnitTest, SlotWritesStayInTheCacheUntilSaved) {
    // A slot block is its own total length, 0xFF, the payload, and 0xFF again: three payload bytes
    // make a block of 6.
    const std::vector<std::uint8_t> block{0x06, 0xFF, 0x11, 0x22, 0x33, 0xFF};
    ASSERT_TRUE(channel().write(0xE9, 2));
    ASSERT_TRUE(send(kSlotData, frame(block)));
    // Reads come from the stored slot, not from the cache, so the old payload c0 ff ee is still
    // returned.
    EXPECT_EQ(read_transfer(kSlotData).first,
              (std::vector<std::uint8_t>{0x06, 0xFF, 0xC0, 0xFF, 0xEE, 0xFF}));
    EXPECT_EQ(unit->slot(2), (std::vector<std::uint8_t>{0xC0, 0xFF, 0xEE}));

    // Writing to 0xEA saves the cached block into the slot.
    ASSERT_TRUE(channel().write(0xEA, 0));
    EXPECT_EQ(unit->slot(2), (std::vector<std::uint8_t>{0x11, 0x22, 0x33}));
    EXPECT_EQ(read_transfer(kSlotData).first, block);
    // The other slots are untouched.
    EXPECT_EQ(unit->slot(0), (std::vector<std::uint8_t>{0x0A, 0x0B}));
    EXPECT_TRUE(unit->slot(1).empty());

    // An empty payload is the block 03 FF FF and empties the slot.
    ASSERT_TRUE(send(kSlotData, frame({0x03, 0xFF, 0xFF})));
    ASSERT_TRUE(channel().write(0xEA, 0));
    EXPECT_TRUE(unit->slot(2).empty());
    // An empty slot reads as a transfer of length zero, not as the block 03 FF FF that emptied it.
    EXPECT_EQ(read_transfer(kSlotData).first, std::vector<std::uint8_t>{});
}

TEST_F(DdcUnitTest, ReadsFrameOddAndEvenLengthsLikeWrites) {
    // Slot 0 holds 0a 0b: the block 05 ff 0a 0b ff has an odd length, slot 2's (c0 ff ee) an
    // even one. The odd block's last byte travels in the final word, above the XOR of all five.
    struct Case {
        std::uint16_t slot;
        std::vector<std::uint16_t> words;
    };
    // For slot 0 the XOR runs 05, fa, f0, fb, 04, and the last byte 0xFF sits above it. For slot 2
    // the XOR of all six bytes is d7, above the filler.
    for (const Case& c : {Case{0, {0x0005, 0x05FF, 0x0A0B, 0xFF04}},
                          Case{2, {0x0006, 0x06FF, 0xC0FF, 0xEEFF, 0xD76A}}}) {
        SCOPED_TRACE(c.slot);
        ASSERT_TRUE(channel().write(0xE9, c.slot));
        std::vector<std::uint16_t> words;
        for (std::size_t i = 0; i < c.words.size(); ++i) {
            words.push_back(channel().read(kSlotData).value().current);
        }
        EXPECT_EQ(words, c.words);
        // The read after the final word starts the next transfer.
        EXPECT_EQ(channel().read(kSlotData).value().current, c.words.front());
    }
}

// The transfers are framed correctly, so it is the content of the block that gets them rejected,
// not the checksum.
TEST_F(DdcUnitTest, MalformedSlotBlocksAreDropped) {
    const std::vector<std::vector<std::uint8_t>> blocks{
        {0x05, 0xFF, 0x01, 0xFF},             // length byte does not match
        {0x04, 0x00, 0x01, 0xFF},             // no leading sentinel
        {0x04, 0xFF, 0x01, 0x00},             // no closing sentinel
        {0x01},                               // too short
        std::vector<std::uint8_t>(65, 0xFF),  // a payload of 62 bytes
    };
    for (const auto& block : blocks) {
        SCOPED_TRACE(block.size());
        EXPECT_TRUE(send(kSlotData, frame(block)));
        EXPECT_FALSE(unit->transfers().back().accepted);
        EXPECT_EQ(unit->transfers().back().reason, "malformed factory-slot block");
        // Saving afterwards must change nothing, which shows that the rejected block did not reach
        // the cache.
        ASSERT_TRUE(channel().write(0xEA, 0));
        EXPECT_EQ(unit->slot(0), (std::vector<std::uint8_t>{0x0A, 0x0B}));
    }
}

TEST_F(DdcUnitTest, ScreenSerialNameAndProductIdRebuildTheMonitorsEdid) {
    // Five 16-bit values, high byte first: 0x0190 = 400 mm and 0x012C = 300 mm of size, 0x0500 =
    // 1280 by 0x03C0 = 960 pixels, and 0x003C = 60 Hz.
    ASSERT_TRUE(send(0xE4, frame({0x01, 0x90, 0x01, 0x2C, 0x05, 0x00, 0x03, 0xC0, 0x00, 0x3C})));
    // The serial is four bytes, high byte first: 0x000186A0 is 100000.
    ASSERT_TRUE(send(0xEB, frame({0x00, 0x01, 0x86, 0xA0})));
    ASSERT_TRUE(send(0xEF, frame({'N', 'y', 'r', 'a', ' ', 'D', 'i', 's', 'p', 'l', 'a', 'y'})));
    // The product id travels in four bytes as well: 0x00000514 is 1300.
    ASSERT_TRUE(send(0xF0, frame({0x00, 0x00, 0x05, 0x14})));
    auto edid = shown();
    ASSERT_TRUE(edid);
    EXPECT_EQ(edid->vendor.vendor_id, "ZKR");
    EXPECT_EQ(edid->vendor.serial, 100000u);
    EXPECT_EQ(edid->vendor.product_id, 1300u);
    EXPECT_EQ(edid->monitor_name, "Nyra Display");
    EXPECT_EQ(edid->preferred_timing.h_active, 1280u);
    EXPECT_EQ(edid->preferred_timing.v_active, 960u);
    EXPECT_EQ(edid->preferred_timing.width_mm, 400u);
    EXPECT_EQ(edid->preferred_timing.height_mm, 300u);
    // The host has to show the rebuilt EDID without a reset in between.
    EXPECT_EQ(unit->edid().value(), bench->host()->monitor("HDMI-7")->edid);
}

TEST_F(DdcUnitTest, PayloadsOfTheWrongSizeLeaveTheEdidAlone) {
    const auto before = bench->host()->monitor("HDMI-7")->edid;
    struct Case {
        std::uint8_t code;
        std::vector<std::uint8_t> bytes;
    };
    // The framing is right but the sizes are not: 0xE4 takes 10 bytes, 0xEB and 0xF0 take 4, and
    // 0xE5 takes a page number of 2 bytes before its 64 bytes of data.
    for (const Case& c : {Case{0xE4, letters(8)}, Case{0xEB, letters(3)}, Case{0xF0, letters(5)},
                          Case{0xE5, letters(64)},
                          // A screen of refresh 0 has no timing.
                          Case{0xE4, {0x01, 0x90, 0x01, 0x2C, 0x05, 0x00, 0x03, 0xC0, 0, 0}}}) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.code} << " " << c.bytes.size());
        EXPECT_TRUE(send(c.code, frame(c.bytes)));
        EXPECT_FALSE(unit->transfers().back().accepted);
        EXPECT_FALSE(unit->transfers().back().reason.empty());
        EXPECT_EQ(bench->host()->monitor("HDMI-7")->edid, before);
    }
}

TEST_F(DdcUnitTest, ResetAndDisplayModeTakeTheMonitorAwayForAWhile) {
    struct Case {
        std::uint8_t code;
        std::uint16_t value;
        std::chrono::milliseconds absence;
    };
    // A reset stays away for reset_ms, while the three display modes use display_ms.
    for (const Case& c : {Case{0xE7, 1, 3000ms}, Case{0xE2, 0x0064, 800ms},
                          Case{0xE2, 0x0164, 800ms}, Case{0xE2, 0x0264, 800ms}}) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.code} << " " << c.value);
        const auto edid = bench->host()->monitor("HDMI-7")->edid;
        const auto identity = unit->identity_block();
        // A transfer half done before the change does not survive it.
        ASSERT_TRUE(channel().write(kName, 4));

        ASSERT_TRUE(channel().write(c.code, c.value));
        // The monitor and the channel are gone at once, before the clock has moved.
        EXPECT_FALSE(bench->host()->monitor("HDMI-7"));
        EXPECT_FALSE(channel().read(0xE0));

        // One millisecond short of the absence, the unit still has to be away.
        clock.advance(c.absence - 1ms);
        EXPECT_FALSE(bench->host()->monitor("HDMI-7"));
        EXPECT_FALSE(unit->present());

        clock.advance(1ms);
        auto back = bench->host()->monitor("HDMI-7");
        ASSERT_TRUE(back);
        EXPECT_EQ(back->edid, edid);
        // The monitor that comes back is controlled by the same unit object, so its records and
        // slots carry on.
        EXPECT_EQ(back->control, unit);
        EXPECT_EQ(channel().read(0xE0).value().current, 0x0511);
        EXPECT_EQ(unit->identity_block(), identity);
        // Had the unfinished transfer survived, this length word would be taken for its first data
        // word and the new transfer would be garbled.
        ASSERT_TRUE(send(kName, frame(letters(4))));
        EXPECT_EQ(unit->transfers().back(), (DdcTransfer{kName, letters(4), true, {}}));
        ASSERT_TRUE(send(kName, frame({'N', 'y', 'r', 'a', ' ', 'Z', 'e', 'r', 'o'})));
    }
    // Of the four absences only the one caused by 0xE7 counts as a reset.
    EXPECT_EQ(unit->resets(), 1u);
}

TEST_F(DdcUnitTest, RecordsEveryExchangeAtItsVirtualTime) {
    namespace vcp = nyra::device::ddc::nyravcp;
    using Op = nyra::sim::DdcExchange::Op;
    // A 56-byte information read: 25 ms before each of its 30 reads.
    auto start = clock.now();
    ASSERT_TRUE(vcp::fetch_device_info(channel(), clock));
    auto traffic = unit->exchanges();
    ASSERT_EQ(traffic.size(), 30u);
    for (std::size_t i = 0; i < traffic.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(traffic[i].op, Op::Read);
        EXPECT_EQ(traffic[i].code, 0xE1);
        // Measured from the previous exchange, or from the call for the first one. That shows the
        // pause comes before each read and not after it.
        EXPECT_EQ(traffic[i].time - (i == 0 ? start : traffic[i - 1].time), 25ms);
    }
    EXPECT_EQ(traffic.front().value, 56u);

    // A 3-byte write: 50 ms before the length word, 25 ms before the data word, 50 ms before
    // the final word, which carries the last byte.
    unit->clear_exchanges();
    // Taken anew, because the pause before the length word is counted from the start of this call.
    start = clock.now();
    ASSERT_TRUE(vcp::set_vcp_api_multi_packet(channel(), clock, kName,
                                              std::vector<std::uint8_t>{0x01, 0x02, 0x03}));
    traffic = unit->exchanges();
    ASSERT_EQ(traffic.size(), 3u);
    const std::uint16_t words[] = {0x0003, 0x0102, 0x0300};
    const std::chrono::milliseconds pauses[] = {50ms, 25ms, 50ms};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(traffic[i].op, Op::Write);
        EXPECT_EQ(traffic[i].value, words[i]);
        EXPECT_EQ(traffic[i].time - (i == 0 ? start : traffic[i - 1].time), pauses[i]);
        EXPECT_TRUE(traffic[i].dropped.empty());
    }
    EXPECT_EQ(unit->transfers().back(), (DdcTransfer{kName, {0x01, 0x02, 0x03}, true, {}}));
}

TEST_F(DdcUnitTest, CodeThatSleepsPastTheAbsenceFindsTheUnitBack) {
    // Code under test sleeps on the clock and enumerates; nothing else moves the unit back. The
    // monitor is there exactly from the instant the absence ends, every time.
    for (int run = 0; run < 100; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(channel().write(0xE7, 1));
        // One nanosecond before the end of the absence. The virtual clock is exact, so no
        // tolerance is needed on either side.
        clock.sleep_for(3000ms - 1ns);
        auto early = orvik_monitor::monitors_with_manufacturer(bench->host(), "ZKR", clock);
        ASSERT_TRUE(early);
        EXPECT_TRUE(early->empty());

        clock.sleep_for(1ns);
        auto monitors = orvik_monitor::monitors_with_manufacturer(bench->host(), "ZKR", clock);
        ASSERT_TRUE(monitors);
        ASSERT_EQ(monitors->size(), 1u);
        // The serial from the scenario shows that it is the same unit which came back.
        EXPECT_EQ(monitors->front().vendor_info().serial, 4242u);
        ASSERT_TRUE(monitors->front().control());
        auto probe = monitors->front().control()->read(0xE0);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->current, 0x0511);
    }
    EXPECT_EQ(unit->resets(), 100u);
}

TEST_F(DdcUnitTest, WritesTheUnitCannotActOnAreDroppedNotAnswered) {
    struct Case {
        std::uint8_t code;
        std::uint16_t value;
        std::string_view reason;
    };
    // The accepted display modes in the reset test are 0x0064, 0x0164 and 0x0264. These values
    // differ from them in the high byte, the low byte or both. Slot 4 lies past the last slot.
    for (const Case& c :
         {Case{0xE2, 0x0364, "display mode 0x0364"}, Case{0xE2, 0x0165, "display mode 0x0165"},
          Case{0xE2, 0x0001, "display mode 0x0001"}, Case{0xE9, 4, "no factory slot 4"}}) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.code} << " " << c.value);
        EXPECT_TRUE(channel().write(c.code, c.value));
        const auto last = unit->exchanges().back();
        EXPECT_EQ(last.code, c.code);
        // A dropped write is not a failed one: it reached the unit and was ignored, so the host
        // sees a success and only the record gives the reason.
        EXPECT_FALSE(last.failed);
        EXPECT_EQ(last.dropped, c.reason);
        EXPECT_TRUE(unit->present());
        EXPECT_TRUE(bench->host()->monitor("HDMI-7"));
    }
    // The slot selection stayed where it was: slot 0 still reads back.
    ASSERT_TRUE(channel().write(0xE9, 0));
    EXPECT_EQ(read_transfer(kSlotData).first,
              (std::vector<std::uint8_t>{0x05, 0xFF, 0x0A, 0x0B, 0xFF}));
    // Only a unit off the bus fails a write.
    ASSERT_TRUE(channel().write(0xE7, 1));
    auto gone = channel().write(0xE9, 0);
    ASSERT_FALSE(gone);
    // A host sees an absent unit as an I/O error, which is what sets it apart from a dropped
    // write.
    EXPECT_EQ(gone.error().kind, orvik_monitor::DdcError::Kind::Io);
    EXPECT_TRUE(unit->exchanges().back().failed);
}

TEST_F(DdcUnitTest, UnsavedSlotDataIsLostInAReset) {
    // Caches a payload of 0x77 for slot 0 without saving it.
    ASSERT_TRUE(send(kSlotData, frame({0x04, 0xFF, 0x77, 0xFF})));
    ASSERT_TRUE(channel().write(0xE7, 1));
    clock.advance(3s);
    // Saving after the reset must find an empty cache. If the block had survived, slot 0 would now
    // hold 0x77.
    ASSERT_TRUE(channel().write(0xEA, 0));
    EXPECT_EQ(unit->slot(0), (std::vector<std::uint8_t>{0x0A, 0x0B}));
}

TEST_F(DdcUnitTest, FlashPagesAreStoredErasedAndTheAlternateImageWiped) {
    auto page_packet = [](std::uint16_t page, std::vector<std::uint8_t> data) {
        // The page number goes in front of the data, high byte first: page 600 is sent as 02 58.
        data.insert(data.begin(),
                    {static_cast<std::uint8_t>(page >> 8), static_cast<std::uint8_t>(page)});
        return data;
    };
    const auto data = letters(64);
    ASSERT_TRUE(send(0xE5, frame(page_packet(600, data))));
    EXPECT_EQ(unit->flash_page(600), data);
    // A page that was never written reads as 0xFF throughout, just like an erased one.
    EXPECT_EQ(unit->flash_page(601), std::vector<std::uint8_t>(64, 0xFF));

    // 0xEC erases the single page it names, while 0xE6 further down wipes the whole alternate
    // image.
    ASSERT_TRUE(channel().write(0xEC, 600));
    EXPECT_EQ(unit->flash_page(600), std::vector<std::uint8_t>(64, 0xFF));

    // Running image 1, only image 2's pages (512-990) change: an erase wipes them, and a page
    // of image 1 is refused.
    ASSERT_TRUE(send(0xE5, frame(page_packet(990, data))));
    ASSERT_TRUE(channel().write(0xE6, 1));
    EXPECT_EQ(unit->flash_page(990), std::vector<std::uint8_t>(64, 0xFF));
    // A write has no reply: only the unit's record shows the refusal.
    ASSERT_TRUE(send(0xE5, frame(page_packet(40, data))));
    EXPECT_FALSE(unit->transfers().back().accepted);
    EXPECT_EQ(unit->flash_page(40), std::vector<std::uint8_t>(64, 0xFF));
    // Refused pages are also listed by number, so a test can find them without searching the
    // transfers.
    EXPECT_EQ(unit->refused_pages(), std::vector<std::uint16_t>{40});
}

// ---- Faults ------------------------------------------------------------------------------------

TEST_F(DdcUnitTest, DropsOffTheBusAfterTheNthPacket) {
    make(R"({"ddc": [{"monitor": "HDMI-7", "reset_ms": 1000,
                      "faults": {"drop_after_packet": 3}}]})");
    EXPECT_TRUE(channel().read(0xE1));  // length
    EXPECT_TRUE(channel().read(0xE1));
    EXPECT_TRUE(channel().read(0xE1));  // the third packet is still answered
    // The fault takes effect after the third answer, so the fourth read is the first to find
    // nobody.
    EXPECT_FALSE(channel().read(0xE1));
    EXPECT_FALSE(bench->host()->monitor("HDMI-7"));

    // The drop lasts for the configured reset_ms, here 1000 ms.
    clock.advance(1s);
    ASSERT_TRUE(bench->host()->monitor("HDMI-7"));
    // The fault fired once; the unit starts the transfer over and completes it.
    auto [block, checksum] = read_transfer(0xE1);
    EXPECT_EQ(block, unit->identity_block());
}

TEST_F(DdcUnitTest, DropDuringAWriteLosesTheTransfer) {
    make(R"({"ddc": [{"monitor": "HDMI-7", "faults": {"drop_after_packet": 2}}]})");
    // The length and the first data word arrive, then the unit is gone. The remaining three words
    // fail, so the last result is an error.
    EXPECT_FALSE(send(kName, frame(letters(6))));
    // An interrupted transfer is not recorded at all, not even as rejected.
    EXPECT_TRUE(unit->transfers().empty());
    EXPECT_FALSE(unit->present());
}

TEST_F(DdcUnitTest, CorruptChecksumAndWrongProbeAnswer) {
    make(R"({"ddc": [{"monitor": "HDMI-7",
                      "faults": {"corrupt_checksum": true, "probe_answer": 4660}}]})");
    // 4660 is 0x1234, which replaces the normal answer 0x0511.
    EXPECT_EQ(channel().read(0xE0).value().current, 4660u);
    auto [block, checksum] = read_transfer(0xE1);
    EXPECT_EQ(block, unit->identity_block());
    std::uint8_t x = 0;
    for (auto b : block) x ^= b;
    EXPECT_NE(checksum, (x << 8) | 0x6A);
    // Only the XOR in the high byte is falsified. The filler stays right, so a host has to compare
    // the checksum to notice.
    EXPECT_EQ(checksum & 0xFF, 0x6A);

    // Clearing the faults works on the running unit: the same block now comes with the checksum
    // computed above.
    unit->set_faults({});
    EXPECT_EQ(channel().read(0xE0).value().current, 0x0511);
    EXPECT_EQ(read_transfer(0xE1).second, (x << 8) | 0x6A);
}

TEST(DdcScenario, FaultMembersAreChecked) {
    struct Case {
        std::string_view scenario;
        std::string_view error;
    };
    // Packets are counted from 1, so a drop after packet 0 is refused. 65536 is one more than a
    // 16-bit answer can hold, an unknown fault name is an error, and an absence cannot be
    // negative.
    for (const Case& c : {
             Case{R"({"ddc": [{"faults": {"drop_after_packet": 0}}]})",
                  "scenario.ddc[0].faults.drop_after_packet"},
             Case{R"({"ddc": [{"faults": {"probe_answer": 65536}}]})",
                  "scenario.ddc[0].faults.probe_answer"},
             Case{R"({"ddc": [{"faults": {"corrupt": true}}]})", "scenario.ddc[0].faults.corrupt"},
             Case{R"({"ddc": [{"reset_ms": -1}]})", "scenario.ddc[0].reset_ms"},
         }) {
        orvik_core::VirtualClock clock;
        auto bench = Bench::from_scenario(c.scenario, clock);
        ASSERT_FALSE(bench) << c.scenario;
        EXPECT_NE(to_string(bench.error()).find(c.error), std::string::npos)
            << to_string(bench.error());
    }
}

}  // namespace
