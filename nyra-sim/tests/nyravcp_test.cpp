// The host side of the DDC vendor protocol against an emulated unit, exchange by exchange on the
// virtual clock. Expected words are spelled out here rather than taken from the protocol header,
// so a mistake shared by the host code and its constants cannot pass.

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <edid/parse.hpp>
#include <nyra/bytes.hpp>
#include <nyra/device/ddc/nyravcp.hpp>
#include <orvik_logger/logger.hpp>

#include "nyra_sim/bench.hpp"

namespace nyra::device {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the error's own
// namespace. Without it a failed EXPECT_EQ on two errors would not show the text of debug().
void PrintTo(const DeviceAccessError& e, std::ostream* os) {
    *os << debug(e);
}
}  // namespace nyra::device

namespace {

using namespace std::chrono_literals;
using nyra::device::DeviceAccessError;
using nyra::device::DisplayMode;
using nyra::sim::Bench;
using nyra::sim::DdcUnit;
using orvik_logger::Level;
using orvik_monitor::DdcError;
using orvik_monitor::VcpValue;
namespace vcp = nyra::device::ddc::nyravcp;
using Kind = DeviceAccessError::Kind;

// Log assertions match on this target as well as on level and text, so the same words logged under
// another target do not satisfy them.
constexpr std::string_view kTarget = "nyra::device::ddc::nyravcp";

// ---- A recording channel -----------------------------------------------------------------------

enum class Op { Read, Write };

/// One exchange as the host made it: the value written, or the value the read answered (0 for a
/// read that failed).
struct Exchange {
    Op op = Op::Read;
    // The VCP code the exchange addressed, such as 0xE8 for slot data or 0xE9 for the slot
    // selection.
    std::uint8_t code = 0;
    std::uint16_t value = 0;
    // Success as the host saw it. A tampered exchange has false here although the unit took it.
    bool ok = true;

    // Compares all four fields, so a read that answered 0 differs from a failed read, whose value
    // is also 0.
    friend bool operator==(const Exchange&, const Exchange&) = default;
};

// R, W, Rfail and Wfail keep the expected tables readable as a trace of the wire. The recorder
// builds its log with the same four functions, so both sides of a comparison have the same form.
Exchange R(std::uint8_t code, std::uint16_t value) {
    return {Op::Read, code, value, true};
}
Exchange W(std::uint8_t code, std::uint16_t value) {
    return {Op::Write, code, value, true};
}
// A failed read has no answer to keep, so its value is fixed at 0.
Exchange Rfail(std::uint8_t code) {
    return {Op::Read, code, 0, false};
}
// Unlike a failed read, a failed write keeps its value, because the host knows what it sent. Tests
// can therefore check which word was lost.
Exchange Wfail(std::uint8_t code, std::uint16_t value) {
    return {Op::Write, code, value, false};
}

// Prints an exchange as "R 0xe8 0x0006", with " failed" appended when ok is false. The widths in
// the format count the 0x prefix, giving two digits for the code and four for the value.
void PrintTo(const Exchange& e, std::ostream* os) {
    *os << (e.op == Op::Read ? "R " : "W ") << fmt::format("{:#04x} {:#06x}", e.code, e.value)
        << (e.ok ? "" : " failed");
}

/// The reply that got lost in a tampered exchange.
const DdcError kLost{DdcError::Kind::NullMessage, 0, 0, {}};

/// Passes every exchange on to the unit and records it with its virtual time. `tamper` changes
/// what the host sees of exchange number N (from 1): a value replaces a read's answer, none
/// makes the exchange fail after the unit has taken it (its reply was lost).
class Recorder final : public orvik_monitor::DdcChannel {
  public:
    // Keeps references only, so the channel and the clock must outlive the recorder.
    Recorder(orvik_monitor::DdcChannel& unit, orvik_core::Clock& clock)
        : unit_(unit), clock_(clock) {}

    std::vector<Exchange> log;
    // Runs parallel to log: both overrides append one entry to each, so times[i] belongs to
    // log[i].
    std::vector<orvik_core::Instant> times;
    // Keyed by the exchange's number since the last clear(), starting at 1 and counting reads and
    // writes together.
    std::map<std::size_t, std::optional<std::uint16_t>> tamper;

    // Drops the tampering along with the record and restarts the numbering at 1. Tests must
    // therefore set tamper after clear(), not before it.
    void clear() {
        log.clear();
        times.clear();
        tamper.clear();
    }

  protected:
    // Asks the unit first and alters the result afterwards, so the unit moves on to its next word
    // even when the host sees a failure. This lets the tests check whether host and unit stay in
    // step after a lost reply.
    std::expected<VcpValue, DdcError> get_vcp(std::uint8_t code) override {
        auto r = unit_.read(code);
        // The current exchange is not in the log yet, hence the + 1: with three entries recorded,
        // this is exchange 4.
        if (auto t = tamper.find(log.size() + 1); t != tamper.end()) {
            if (t->second) {
                // The log below takes the replaced value, not the unit's: a length word tampered
                // to 512 is recorded as R(0xE8, 0x0200).
                r = VcpValue{0, 0xFFFF, *t->second};
            } else {
                r = std::unexpected(kLost);
            }
        }
        times.push_back(clock_.now());
        log.push_back(r ? R(code, r->current) : Rfail(code));
        return r;
    }
    std::expected<void, DdcError> set_vcp(std::uint8_t code, std::uint16_t value) override {
        auto r = unit_.write(code, value);
        // A write has no answer to replace, so an entry in tamper makes it fail whether or not it
        // holds a value.
        if (auto t = tamper.find(log.size() + 1); t != tamper.end()) r = std::unexpected(kLost);
        times.push_back(clock_.now());
        log.push_back(r ? W(code, value) : Wfail(code, value));
        return r;
    }
    // Fails without asking the unit and leaves no trace in the log, so it does not shift the
    // exchange numbers that tamper relies on.
    std::expected<std::string, DdcError> capabilities_string() override {
        return std::unexpected(kLost);
    }

  private:
    orvik_monitor::DdcChannel& unit_;
    orvik_core::Clock& clock_;
};

// ---- Fixture -----------------------------------------------------------------------------------

constexpr std::string_view kScenario = R"({
  "ddc": [{
    "kind": "hdmi", "monitor": "HDMI-7", "serial": 4242, "product_id": 77,
    "active_image": "image2", "silicon_id": 305419896, "nyra_id": 1311768467463790320,
    "bootloader_version": {"major": 1, "minor": 0, "revision": 2, "build": 3, "git_sha1": 4660},
    "firmware": [{"major": 1, "minor": 4, "revision": 0, "build": 12, "git_sha1": 24081},
                 {"major": 2, "minor": 1, "revision": 7, "build": 300, "git_sha1": 43981}],
    "slots": ["0a0b", null, "c0ffee"], "reset_ms": 2000, "display_ms": 500
  }]
})";

// Gives each test a fresh bench with one HDMI unit, on a virtual clock that the host code's pauses
// and the unit share. Tests talk to the unit through the recorder, then compare the recorded
// words, their times, the captured log lines and the state seen from the unit's side.
class NyravcpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = Bench::from_scenario(kScenario, clock);
        ASSERT_TRUE(made) << to_string(made.error());
        // The bench and the recorder can only be built here, once the scenario has been parsed,
        // which is why both are optionals.
        bench.emplace(std::move(*made));
        unit = bench->ddc_units().at(0);
        recorder.emplace(*unit, clock);
    }

    // The unit without the recorder: exchanges made here appear in no log and do not count towards
    // tamper.
    orvik_monitor::DdcChannel& raw() { return *unit; }
    orvik_monitor::DdcChannel& channel() { return *recorder; }

    /// Selects a slot on the unit without recording it.
    void select(std::uint16_t slot) { ASSERT_TRUE(raw().write(0xE9, slot)); }

    // Reads the unit's EDID as the host sees it through monitor HDMI-7, which confirms that a
    // write took effect and not merely that it was sent. Empty when the monitor is gone or its
    // EDID does not parse.
    std::optional<edid::Edid> shown() {
        auto monitor = bench->host()->monitor("HDMI-7");
        if (!monitor) return std::nullopt;
        auto parsed = edid::parse(monitor->edid);
        return parsed ? std::optional(*parsed) : std::nullopt;
    }

    /// Checks the recorded traffic: its first exchanges, its last ones and how many there were.
    void expect_traffic(const std::vector<Exchange>& head, const std::vector<Exchange>& tail,
                        std::size_t count) {
        const auto& log = recorder->log;
        // The middle of a long transfer is not compared here; head, tail and count bound it. An
        // ASSERT in a helper leaves only the helper, so the calling test goes on after a mismatch.
        ASSERT_EQ(log.size(), count);
        // Keeps head and tail from overlapping and the iterator arithmetic below within the log.
        ASSERT_GE(count, head.size() + tail.size());
        EXPECT_EQ(std::vector<Exchange>(log.begin(), log.begin() + head.size()), head);
        EXPECT_EQ(std::vector<Exchange>(log.end() - tail.size(), log.end()), tail);
    }

    // Declared first and so destroyed last: members are destroyed in reverse order, and the
    // recorder refers to both the clock and the unit.
    orvik_core::VirtualClock clock;
    std::optional<Bench> bench;
    std::shared_ptr<DdcUnit> unit;
    std::optional<Recorder> recorder;
    // Captures for the whole test, so lines from earlier cases of a loop are still in it. Tests
    // that need the lines of one case alone open a capture of their own.
    orvik_logger::ScopedCapture logs;
};

/// A read's result as a failure message shows it.
std::string describe(const std::expected<std::vector<std::uint8_t>, DeviceAccessError>& r) {
    // Turns value and error alike into text, so one EXPECT_EQ covers both outcomes and a mismatch
    // shows the bytes or the error.
    return r ? "bytes " + nyra::bytes::debug_list(*r) : debug(r.error());
}

// Returns n bytes counting up from first and wrapping after 0xFF: counting(511, 0) runs through
// 0x00 to 0xFF once and then from 0x00 to 0xFE.
std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// ---- Multi-packet writes -----------------------------------------------------------------------

TEST_F(NyravcpTest, MultiPacketWritesSendTheFramedWords) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::map<std::size_t, std::optional<std::uint16_t>> tamper;
        // None means that the transfer must succeed and that the unit must accept it.
        std::optional<DeviceAccessError> error;
        std::vector<Exchange> head, tail;
        std::size_t count;
        std::optional<std::pair<Level, std::string>> log;
    };
    const std::string lost = orvik_monitor::to_string(kLost);
    // A transfer is a length word, the data in pairs with the first byte high, and a final word.
    // For an even length the final word is the XOR of the data and 0x6A; for an odd length it is
    // the last byte and the XOR. So 01 02 03 gives 0x0003, 0x0102, 0x0300, as 1 ^ 2 ^ 3 is 0. The
    // 511 bytes take 1 + 255 + 1 = 257 words and end in 0xFE with the XOR 0xFF.
    const Case cases[] = {
        {"empty", {}, {}, {}, {W(0xEF, 0x0000), W(0xEF, 0x006A)}, {}, 2, {}},
        {"three bytes: the last travels with the XOR",
         {0x01, 0x02, 0x03},
         {},
         {},
         {W(0xEF, 0x0003), W(0xEF, 0x0102), W(0xEF, 0x0300)},
         {},
         3,
         {}},
        {"511 bytes, the longest",
         counting(511, 0),
         {},
         {},
         {W(0xEF, 0x01FF), W(0xEF, 0x0001), W(0xEF, 0x0203)},
         {W(0xEF, 0xFCFD), W(0xEF, 0xFEFF)},
         257,
         {}},
        {"512 bytes are refused before any exchange",
         counting(512, 0),
         {},
         DeviceAccessError::packet("Multi-packet write too large: length was: 512"),
         {},
         {},
         0,
         std::pair{Level::Error, std::string("Multi-packet write too large: length was: 512")}},
        {"the first failed write ends the transfer",
         {'A', 'B', 'C', 'D', 'E', 'F'},
         {{2, std::nullopt}},
         DeviceAccessError::of(Kind::CommunicationError),
         {W(0xEF, 0x0006), Wfail(0xEF, 0x4142)},
         {},
         2,
         std::pair{Level::Error, "Writing single data packet failed: (0xef, 0x4142): " + lost}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->clear();
        recorder->tamper = c.tamper;
        // The unit's list of transfers grows from case to case, so each case counts from where the
        // last one ended.
        const auto transfers_before = unit->transfers().size();

        auto r = vcp::set_vcp_api_multi_packet(channel(), clock, 0xEF, c.bytes);

        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
            // A transfer that broke off must not count as received: in the lost-reply case the
            // unit has taken the length 6 and "AB", but no final word.
            EXPECT_EQ(unit->transfers().size(), transfers_before);
        } else {
            ASSERT_TRUE(r) << debug(r.error());
            // The unit took the whole string and found the final word right.
            ASSERT_EQ(unit->transfers().size(), transfers_before + 1);
            EXPECT_EQ(unit->transfers().back().bytes, c.bytes);
            EXPECT_TRUE(unit->transfers().back().accepted);
        }
        expect_traffic(c.head, c.tail, c.count);
        if (c.log) {
            EXPECT_TRUE(logs.contains(kTarget, c.log->first, c.log->second));
        }
    }
}

// ---- Multi-packet reads ------------------------------------------------------------------------

TEST_F(NyravcpTest, MultiPacketReadsTakeTheFramedWords) {
    struct Case {
        const char* name;
        std::uint16_t slot;
        bool corrupt = false;
        // Numbers count from the length word: 1 is the length, 2 the first data word, and the last
        // number is the final word.
        std::map<std::size_t, std::optional<std::uint16_t>> tamper;
        std::expected<std::vector<std::uint8_t>, DeviceAccessError> result;
        std::vector<Exchange> traffic;
        std::vector<std::pair<Level, std::string>> logs;
    };
    const std::string lost = orvik_monitor::to_string(kLost);
    // The framed contents of slot 2 (c0 ff ee) and slot 0 (0a 0b) from the scenario. A block is
    // its own total length, 0xFF, the payload and 0xFF, so three payload bytes make 6 and two make
    // 5. The multi-packet read returns the block with this frame still on.
    const std::vector<std::uint8_t> even{0x06, 0xFF, 0xC0, 0xFF, 0xEE, 0xFF};
    const std::vector<std::uint8_t> odd{0x05, 0xFF, 0x0A, 0x0B, 0xFF};
    // The data decides what a failure costs. A wrong or lost checksum of an even length is only
    // logged, since the data is complete: 0xD76A is 55146, its inverted XOR gives 0x286A, or
    // 10346, and a lost word counts as 0. Under an odd length the final word also carries the last
    // byte, so losing it fails the read. After a lost data word the host reads on to the final
    // word, because the unit would otherwise answer the next transfer with leftovers of this one.
    const Case cases[] = {
        {"even length",
         2,
         false,
         {},
         even,
         {R(0xE8, 0x0006), R(0xE8, 0x06FF), R(0xE8, 0xC0FF), R(0xE8, 0xEEFF), R(0xE8, 0xD76A)},
         {}},
        {"odd length: the last byte comes with the final word",
         0,
         false,
         {},
         odd,
         {R(0xE8, 0x0005), R(0xE8, 0x05FF), R(0xE8, 0x0A0B), R(0xE8, 0xFF04)},
         {}},
        {"wrong checksum: the data is still returned",
         2,
         true,
         {},
         even,
         {R(0xE8, 0x0006), R(0xE8, 0x06FF), R(0xE8, 0xC0FF), R(0xE8, 0xEEFF), R(0xE8, 0x286A)},
         {{Level::Error, "Error, checksums don't match: 10346 vs calculated 55146"}}},
        {"wrong XOR under an odd length's last byte",
         0,
         true,
         {},
         odd,
         {R(0xE8, 0x0005), R(0xE8, 0x05FF), R(0xE8, 0x0A0B), R(0xE8, 0xFFFB)},
         {{Level::Error, "Error, checksums don't match: 65531 vs calculated 65284"}}},
        {"length word 512 is refused after one exchange",
         2,
         false,
         {{1, std::uint16_t{512}}},
         std::unexpected(DeviceAccessError::packet("Multi-packet read too large: length was: 512")),
         {R(0xE8, 0x0200)},
         {{Level::Error, "Multi-packet read too large: length was: 512"}}},
        {"failed length read: no data, one further read, a failure",
         2,
         false,
         {{1, std::nullopt}},
         std::unexpected(DeviceAccessError::packet(lost)),
         {Rfail(0xE8), R(0xE8, 0x06FF)},
         {{Level::Warn, "Could not fetch packet_len: " + lost}}},
        {"failed data read: the rest of the data and the final word are still read",
         2,
         false,
         {{3, std::nullopt}},
         std::unexpected(DeviceAccessError::packet(lost)),
         {R(0xE8, 0x0006), R(0xE8, 0x06FF), Rfail(0xE8), R(0xE8, 0xEEFF), R(0xE8, 0xD76A)},
         {{Level::Warn, "Could not fetch vcp feature: " + lost},
          {Level::Debug,
           "Reading the 1 remaining data words of 0xe8 to stay in step with the "
           "unit"}}},
        {"failed last data read: the final word follows",
         2,
         false,
         {{4, std::nullopt}},
         std::unexpected(DeviceAccessError::packet(lost)),
         {R(0xE8, 0x0006), R(0xE8, 0x06FF), R(0xE8, 0xC0FF), Rfail(0xE8), R(0xE8, 0xD76A)},
         {{Level::Warn, "Could not fetch vcp feature: " + lost}}},
        {"failed first data read of an odd length",
         0,
         false,
         {{2, std::nullopt}},
         std::unexpected(DeviceAccessError::packet(lost)),
         {R(0xE8, 0x0005), Rfail(0xE8), R(0xE8, 0x0A0B), R(0xE8, 0xFF04)},
         {{Level::Warn, "Could not fetch vcp feature: " + lost}}},
        {"failed checksum read of an even length is tolerated",
         2,
         false,
         {{5, std::nullopt}},
         even,
         {R(0xE8, 0x0006), R(0xE8, 0x06FF), R(0xE8, 0xC0FF), R(0xE8, 0xEEFF), Rfail(0xE8)},
         {{Level::Warn, "Could not fetch checksum: " + lost},
          {Level::Error, "Error, checksums don't match: 0 vs calculated 55146"}}},
        {"failed final read of an odd length loses the last byte",
         0,
         false,
         {{4, std::nullopt}},
         std::unexpected(DeviceAccessError::packet(lost)),
         {R(0xE8, 0x0005), R(0xE8, 0x05FF), R(0xE8, 0x0A0B), Rfail(0xE8)},
         {{Level::Warn, "Could not fetch checksum: " + lost}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture per case, so a line logged by an earlier case cannot satisfy this one, nor
        // spoil a case that expects silence.
        orvik_logger::ScopedCapture case_logs;
        nyra::sim::DdcFaults faults;
        faults.corrupt_checksum = c.corrupt;
        // Set in each case, also when nothing is corrupted, because the faults stay on the unit
        // until replaced.
        unit->set_faults(faults);
        // The multi-packet read does not select a slot itself. Selecting on the raw channel keeps
        // the recorded traffic and its numbering starting at the length word.
        select(c.slot);
        recorder->clear();
        recorder->tamper = c.tamper;

        auto r = vcp::get_vcp_api_multi_packet(channel(), clock, 0xE8);

        EXPECT_EQ(describe(r), describe(c.result));
        EXPECT_EQ(recorder->log, c.traffic);
        // The map is ordered, so its first key is the earliest tampered exchange.
        if (c.tamper.empty() || c.tamper.begin()->first > 1) {
            // The unit answered every read of the sequence, so the next transfer is in step.
            // (A length word lost or replaced leaves the length unknown to the host.)
            recorder->clear();
            // Clearing the recorder removed the tampering, so this read runs undisturbed on the
            // slot that is still selected. Leftover words from the first read would show up here
            // as a wrong length or shifted data. A corrupted checksum is still in force but does
            // not change the returned bytes.
            const auto again = vcp::get_vcp_api_multi_packet(channel(), clock, 0xE8);
            EXPECT_EQ(describe(again), describe(c.slot == 2 ? even : odd)) << "the next read";
        }
        for (const auto& [level, text] : c.logs) {
            EXPECT_TRUE(case_logs.contains(kTarget, level, text)) << text;
        }
        if (c.logs.empty()) {
            // Less severe levels compare greater, so this allows lines such as debug output but no
            // warning and no error.
            for (const auto& line : case_logs.lines()) EXPECT_GT(line.level, Level::Warn);
        }
    }
}

// Checks the decoding of the 56-byte block field by field against the scenario, then that a read
// with one lost word leaves the next one intact. The scenario gives its numbers in decimal:
// silicon_id 305419896 is 0x12345678, and the build hash 43981 is 0xABCD.
TEST_F(NyravcpTest, DeviceInformationIsReadAndDecoded) {
    auto info = vcp::fetch_device_info(channel(), clock);
    ASSERT_TRUE(info) << debug(info.error());
    EXPECT_EQ(info->unit_type, nyra::device::UnitType::Hdmi);
    EXPECT_EQ(info->active_image, nyra::device::ActiveImage::Image2);
    EXPECT_EQ(info->silicon_id, 0x12345678u);
    EXPECT_EQ(info->bootloader_version, (nyra::device::FirmwareVersion{1, 0, 2, 3, 0x1234}));
    EXPECT_EQ(info->fw_version[0], (nyra::device::FirmwareVersion{1, 4, 0, 12, 0x5E11}));
    EXPECT_EQ(info->fw_version[1], (nyra::device::FirmwareVersion{2, 1, 7, 300, 0xABCD}));
    EXPECT_EQ(info->nyra_id, nyra::device::u128{0x123456789ABCDEF0});
    // Length word 56, 28 data words, the final word.
    ASSERT_EQ(recorder->log.size(), 30u);
    EXPECT_EQ(recorder->log.front(), R(0xE1, 56));

    // A failed read is handed on as it is. The lost word (the third data word) is followed by
    // the other 25 data words and the final word, 25 ms apart like any read, so the next read
    // of the block is whole.
    recorder->clear();
    // Exchange 1 is the length word, so exchange 4 carries the third data word, bytes 4 and 5 of
    // the block.
    recorder->tamper = {{4, std::nullopt}};
    const auto start = clock.now();
    auto failed = vcp::fetch_device_info(channel(), clock);
    ASSERT_FALSE(failed);
    // The packet error of the multi-packet read comes through unchanged here, whereas a slot read
    // turns it into a communication error.
    EXPECT_EQ(failed.error().kind, Kind::PacketError);
    ASSERT_EQ(recorder->log.size(), 30u);
    EXPECT_EQ(recorder->log[3], Rfail(0xE1));
    for (std::size_t i = 0; i < recorder->times.size(); ++i) {
        const auto before = i == 0 ? start : recorder->times[i - 1];
        EXPECT_EQ(recorder->times[i] - before, 25ms) << "read " << i;
    }
    recorder->clear();
    auto again = vcp::fetch_device_info(channel(), clock);
    ASSERT_TRUE(again) << debug(again.error());
    EXPECT_EQ(*again, *info);
}

// ---- Pacing ------------------------------------------------------------------------------------

TEST_F(NyravcpTest, EveryExchangeWaitsItsPause) {
    // A 56-byte information read: 25 ms before each of its 30 reads, nothing after the last.
    auto start = clock.now();
    ASSERT_TRUE(vcp::fetch_device_info(channel(), clock));
    ASSERT_EQ(recorder->times.size(), 30u);
    for (std::size_t i = 0; i < recorder->times.size(); ++i) {
        // The first read is measured from the call itself, which shows that the pause comes before
        // an exchange and not after it.
        const auto before = i == 0 ? start : recorder->times[i - 1];
        EXPECT_EQ(recorder->times[i] - before, 25ms) << "read " << i;
    }
    // 30 reads of 25 ms each make 750 ms; a pause after the last read would make it 775 ms.
    EXPECT_EQ(clock.now() - start, 750ms);

    // A 3-byte write: 50 ms before the length word, 25 ms before the data word, 50 ms before the
    // final word.
    recorder->clear();
    start = clock.now();
    // Three bytes need three words: the length, "Ny", and "r" with the XOR. The whole write takes
    // 50 + 25 + 50 = 125 ms.
    ASSERT_TRUE(vcp::set_vcp_api_multi_packet(channel(), clock, 0xEF,
                                              std::vector<std::uint8_t>{'N', 'y', 'r'}));
    ASSERT_EQ(recorder->times.size(), 3u);
    EXPECT_EQ(recorder->times[0] - start, 50ms);
    EXPECT_EQ(recorder->times[1] - recorder->times[0], 25ms);
    EXPECT_EQ(recorder->times[2] - recorder->times[1], 50ms);
    EXPECT_EQ(clock.now(), recorder->times[2]);

    // A slot write returns 400 ms after the save; a slot read starts 25 ms after the selection,
    // then waits the read's own 25 ms.
    recorder->clear();
    ASSERT_TRUE(vcp::set_factory_slot(channel(), clock, 1, std::vector<std::uint8_t>{0x42}));
    ASSERT_EQ(recorder->log.back(), W(0xEA, 0x0000));
    // The save is the last exchange, so the time from it to the return is the pause alone.
    EXPECT_EQ(clock.now() - recorder->times.back(), 400ms);
    recorder->clear();
    ASSERT_TRUE(vcp::factory_slot(channel(), clock, 1));
    ASSERT_GE(recorder->times.size(), 2u);
    EXPECT_EQ(recorder->log[0], W(0xE9, 1));
    // The two pauses add up: 25 ms after the selection and 25 ms before the length word is read.
    EXPECT_EQ(recorder->times[1] - recorder->times[0], 50ms);
}

// ---- Factory slots -----------------------------------------------------------------------------

TEST_F(NyravcpTest, FactorySlotsWriteAndReadBack) {
    struct Case {
        const char* name;
        std::uint8_t slot;
        std::vector<std::uint8_t> payload;
        // None means that the write is accepted.
        std::optional<Kind> write_error;
        std::vector<Exchange> head, tail;  // of the write
        std::size_t count;
        std::expected<std::vector<std::uint8_t>, Kind> read_back;
        // Empty means that the read must be refused before any exchange, the selection included.
        std::vector<Exchange> read_tail;  // the last reads of the read-back
    };
    // The frame adds three bytes to the payload. 60 bytes make a block of 63, sent as the length,
    // 31 pairs and the final word: 33 words, or 35 exchanges with the selection and the save. 61
    // bytes make 64, which is even and takes 34 words. The empty block 03 ff ff is accepted, but
    // the unit then answers with length 0, which the host reports as invalid data. After the
    // refused 62 bytes, slot 0 still holds the scenario's 0a 0b.
    const Case cases[] = {
        {"60 bytes: an odd block of 63",
         2,
         counting(60, 1),
         {},
         {W(0xE9, 2), W(0xE8, 0x003F), W(0xE8, 0x3FFF), W(0xE8, 0x0102)},
         {W(0xE8, 0x3B3C), W(0xE8, 0xFF03), W(0xEA, 0x0000)},
         1 + 33 + 1,
         counting(60, 1),
         {R(0xE8, 0x3B3C), R(0xE8, 0xFF03)}},
        {"61 bytes, the largest",
         1,
         counting(61, 1),
         {},
         {W(0xE9, 1), W(0xE8, 0x0040), W(0xE8, 0x40FF), W(0xE8, 0x0102)},
         {W(0xE8, 0x3DFF), W(0xE8, 0x416A), W(0xEA, 0x0000)},
         1 + 34 + 1,
         counting(61, 1),
         {R(0xE8, 0x3DFF), R(0xE8, 0x416A)}},
        {"empty: the block 03 ff ff, which reads back as invalid",
         3,
         {},
         {},
         {W(0xE9, 3), W(0xE8, 0x0003), W(0xE8, 0x03FF), W(0xE8, 0xFF03), W(0xEA, 0x0000)},
         {},
         5,
         std::unexpected(Kind::DataInvalid),
         {R(0xE8, 0x0000), R(0xE8, 0x006A)}},
        {"62 bytes are refused without traffic",
         0,
         counting(62, 1),
         Kind::DataTooLarge,
         {},
         {},
         0,
         std::vector<std::uint8_t>{0x0A, 0x0B},
         {R(0xE8, 0x0A0B), R(0xE8, 0xFF04)}},
        {"slot 4 is refused without traffic",
         4,
         {0x42},
         Kind::DataNotFound,
         {},
         {},
         0,
         std::unexpected(Kind::DataNotFound),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->clear();
        auto w = vcp::set_factory_slot(channel(), clock, c.slot, c.payload);
        if (c.write_error) {
            ASSERT_FALSE(w);
            EXPECT_EQ(w.error().kind, *c.write_error);
        } else {
            ASSERT_TRUE(w) << debug(w.error());
        }
        expect_traffic(c.head, c.tail, c.count);

        // Read back (a refused write leaves the slot as it was).
        recorder->clear();
        auto r = vcp::factory_slot(channel(), clock, c.slot);
        if (c.read_back) {
            ASSERT_TRUE(r) << debug(r.error());
            EXPECT_EQ(*r, *c.read_back);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, c.read_back.error());
        }
        if (c.read_tail.empty()) {
            EXPECT_TRUE(recorder->log.empty());
        } else {
            ASSERT_FALSE(recorder->log.empty());
            EXPECT_EQ(recorder->log.front(), W(0xE9, c.slot));
            // The count is the log's own size, so this checks only the two ends of the read: the
            // selection first and the expected last words.
            expect_traffic({W(0xE9, c.slot)}, c.read_tail, recorder->log.size());
        }
    }
    // These lines come from cases inside the loop; the fixture's capture still holds them after
    // it.
    EXPECT_TRUE(logs.contains(kTarget, Level::Error, "Data too large for factory slot: 62 > 61"));
    EXPECT_TRUE(logs.contains(kTarget, Level::Error,
                              "Error processing factory slot data: Empty data provided"));
    // What the unit saved, seen from its side.
    EXPECT_EQ(unit->slot(2), counting(60, 1));
    EXPECT_EQ(unit->slot(1), counting(61, 1));
}

TEST_F(NyravcpTest, SlotFailuresBecomeDeviceErrors) {
    // A failed selection is returned as it is and nothing more is sent.
    recorder->tamper = {{1, std::nullopt}};
    auto r = vcp::factory_slot(channel(), clock, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::CommunicationError);
    EXPECT_EQ(recorder->log, std::vector<Exchange>{Wfail(0xE9, 0)});

    // A failed slot read is a communication error.
    recorder->clear();
    // Exchange 1 is the selection, 2 the length word and 3 the first data word.
    recorder->tamper = {{3, std::nullopt}};
    r = vcp::factory_slot(channel(), clock, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::CommunicationError);

    // A failed save is returned: selection, four words of the block 04 ff 77 ff, the save.
    recorder->clear();
    // The block has four bytes, hence a length word, two data words and a final word between the
    // selection and the save, which is exchange 6. The unit has received the save; the host only
    // misses its reply and has to report a failure.
    recorder->tamper = {{1 + 4 + 1, std::nullopt}};
    unit->set_faults({});
    auto w = vcp::set_factory_slot(channel(), clock, 0, std::vector<std::uint8_t>{0x77});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind, Kind::CommunicationError);
    EXPECT_EQ(recorder->log.back(), Wfail(0xEA, 0x0000));
}

// ---- Single commands ---------------------------------------------------------------------------

TEST_F(NyravcpTest, ProbeChecksTheAnswer) {
    const std::string lost = orvik_monitor::to_string(kLost);
    struct Case {
        const char* name;
        // None leaves the unit to give its own answer.
        std::optional<std::uint16_t> answer;  // the unit's probe answer
        bool lose_reply;
        std::optional<DeviceAccessError> error;
        std::optional<std::pair<Level, std::string>> log;
    };
    const Case cases[] = {
        {"the unit's answer", {}, false, {}, {}},
        {"another answer is only warned about",
         0x1234,
         false,
         {},
         std::pair{Level::Warn, std::string("Probe failed value check.")}},
        {"a failed read",
         {},
         true,
         DeviceAccessError::probe(lost),
         std::pair{Level::Error, std::string("Unable to probe device")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvik_logger::ScopedCapture case_logs;
        nyra::sim::DdcFaults faults;
        faults.probe_answer = c.answer;
        unit->set_faults(faults);
        recorder->clear();
        // Has to follow clear(), which would otherwise remove it.
        if (c.lose_reply) recorder->tamper = {{1, std::nullopt}};
        const auto start = clock.now();

        // The probe is given no clock, unlike the multi-packet calls, so any pause would have to
        // come from its caller.
        auto r = vcp::probe(channel());

        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
        } else {
            EXPECT_TRUE(r) << debug(r.error());
        }
        ASSERT_EQ(recorder->log.size(), 1u);
        EXPECT_EQ(recorder->log[0].code, 0xE0);
        EXPECT_EQ(clock.now(), start);  // no pause before a probe
        if (c.log) {
            EXPECT_TRUE(case_logs.contains(kTarget, c.log->first, c.log->second));
        } else {
            for (const auto& line : case_logs.lines()) EXPECT_GT(line.level, Level::Warn);
        }
    }
}

TEST_F(NyravcpTest, DisplayModeAndResetWrites) {
    const std::string lost = orvik_monitor::to_string(kLost);
    struct Case {
        DisplayMode mode;
        std::uint16_t value;
    };
    // The high byte of the value is the mode, 0 for Disable, 1 for Enable and 2 for Reattach; the
    // low byte stays 0x64.
    for (const Case& c : {Case{DisplayMode::Disable, 0x0064}, Case{DisplayMode::Enable, 0x0164},
                          Case{DisplayMode::Reattach, 0x0264}}) {
        SCOPED_TRACE(c.value);
        recorder->clear();
        ASSERT_TRUE(vcp::set_display(channel(), c.mode));
        EXPECT_EQ(recorder->log, std::vector<Exchange>{W(0xE2, c.value)});
        EXPECT_FALSE(unit->present());  // the unit took it and left the bus
        // The scenario's display_ms is 500, so the unit is back exactly now. The next round's
        // write needs it on the bus.
        clock.advance(500ms);
        ASSERT_TRUE(unit->present());
    }

    // A failed display-mode write is a communication error with its log line.
    recorder->clear();
    recorder->tamper = {{1, std::nullopt}};
    auto r = vcp::set_display(channel(), DisplayMode::Enable);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::CommunicationError);
    EXPECT_TRUE(logs.contains(kTarget, Level::Error,
                              "Writing single data packet failed: (0xe2, 0x0164): " + lost));
    // Only the reply was lost: the unit took the mode change and left the bus. It has to be back
    // before the reset below can reach it.
    clock.advance(500ms);

    // The reset is one write without a pause; the unit leaves at once, so a second reset's failed
    // write is only warned about.
    recorder->clear();
    const auto start = clock.now();
    // Returns nothing, so a failure can be seen only in the log.
    vcp::sw_reset(channel());
    EXPECT_EQ(recorder->log, std::vector<Exchange>{W(0xE7, 0x0001)});
    EXPECT_EQ(clock.now(), start);
    EXPECT_EQ(unit->resets(), 1u);
    // The clock has not moved and reset_ms is 2000, so the unit is still away. This write fails by
    // itself, without tampering.
    vcp::sw_reset(channel());
    EXPECT_EQ(recorder->log.back(), Wfail(0xE7, 0x0001));
    EXPECT_EQ(unit->resets(), 1u);
    bool warned = false;
    for (const auto& line : logs.lines()) {
        // Matches the start of the message only, since the rest is the channel's own error text.
        warned |= line.target == kTarget && line.level == Level::Warn &&
                  line.message.starts_with("Writing reset packet: ");
    }
    EXPECT_TRUE(warned);
}

// Checks the order of the four writes (screen, serial if any, name, product ID) word by word and
// then their effect on the EDID, followed by a failure part-way through.
TEST_F(NyravcpTest, SimpleScreenWritesScreenSerialNameAndProductId) {
    const nyra::device::SimpleScreen screen{{1280, 960}, {400, 300}, 60};
    // Ten bytes in five 16-bit values, high byte first: the size 400 x 300 mm comes before the
    // resolution 1280 x 960, then the rate 60. The XOR of the ten bytes is 0x46.
    const std::vector<Exchange> screen_words{W(0xE4, 0x000A), W(0xE4, 0x0190), W(0xE4, 0x012C),
                                             W(0xE4, 0x0500), W(0xE4, 0x03C0), W(0xE4, 0x003C),
                                             W(0xE4, 0x466A)};
    // The serial travels as 32 bits with the high word first: 100000 is 0x000186A0, and 01 ^ 86 ^
    // A0 in hex is 27.
    const std::vector<Exchange> serial_words{W(0xEB, 0x0004), W(0xEB, 0x0001), W(0xEB, 0x86A0),
                                             W(0xEB, 0x276A)};
    // "Nyra Display" in ASCII, two characters to a word: 12 bytes with no terminating zero.
    const std::vector<Exchange> name_words{W(0xEF, 0x000C), W(0xEF, 0x4E79), W(0xEF, 0x7261),
                                           W(0xEF, 0x2044), W(0xEF, 0x6973), W(0xEF, 0x706C),
                                           W(0xEF, 0x6179), W(0xEF, 0x5E6A)};
    // The product ID 1300 is 0x0514 and is sent as four bytes like the serial, although its high
    // word is 0.
    const std::vector<Exchange> pid_words{W(0xF0, 0x0004), W(0xF0, 0x0000), W(0xF0, 0x0514),
                                          W(0xF0, 0x116A)};
    struct Case {
        std::uint32_t serial;
        std::uint32_t serial_after;  // the caller's record and the unit's EDID serial
        bool sends_serial;
    };
    // Serial 0 means that the present one is kept, so no serial words are sent and the EDID still
    // shows the scenario's 4242. This case must come first, because the other one changes the
    // unit's serial.
    for (const Case& c : {Case{0, 4242, false}, Case{100000, 100000, true}}) {
        SCOPED_TRACE(c.serial);
        recorder->clear();
        // Passed by reference below: the call updates it when it sends a serial and otherwise
        // leaves it alone.
        std::uint32_t current = 4242;

        ASSERT_TRUE(vcp::set_simple_screen(channel(), clock, screen, c.serial, 1300, current));

        std::vector<Exchange> expected = screen_words;
        if (c.sends_serial)
            expected.insert(expected.end(), serial_words.begin(), serial_words.end());
        expected.insert(expected.end(), name_words.begin(), name_words.end());
        expected.insert(expected.end(), pid_words.begin(), pid_words.end());
        EXPECT_EQ(recorder->log, expected);
        EXPECT_EQ(current, c.serial_after);
        auto edid = shown();
        ASSERT_TRUE(edid);
        EXPECT_EQ(edid->vendor.serial, c.serial_after);
        EXPECT_EQ(edid->monitor_name, "Nyra Display");
        EXPECT_EQ(edid->vendor.product_id, 1300u);
        EXPECT_EQ(edid->preferred_timing.h_active, 1280u);
        EXPECT_EQ(edid->preferred_timing.width_mm, 400u);
    }

    // The first failure stops the rest: a lost reply in the name write leaves the product ID.
    recorder->clear();
    // Seven screen words come first and serial 0 sends none, so exchange 8 is the name's length
    // word and 9 its first data word, "Ny".
    recorder->tamper = {{7 + 2, std::nullopt}};
    std::uint32_t current = 1;
    auto r = vcp::set_simple_screen(channel(), clock, screen, 0, 99, current);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::CommunicationError);
    // The failed name word is the last exchange, so neither the rest of the name nor the product
    // ID followed.
    EXPECT_EQ(recorder->log.back(), Wfail(0xEF, 0x4E79));
}

}  // namespace
