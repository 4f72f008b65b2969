/*
 * Drives I2cDdcChannel over a scripted bus and checks the exact bytes it sends, the pauses it
 * makes and how it decodes replies or reports errors. FakeI2c stands in for the I2C device: it
 * stamps each transaction with the virtual clock and answers reads from a queue, so waits show up
 * as differences between stamps and no test really sleeps. The channel owns the fake, and the
 * tests reach it through the shared Log, where replies must be queued before the channel call that
 * reads them. Frame builders, the fragment decoder and the error texts are also tested directly,
 * without a channel.
 */
#include "orvik_monitor/ddc.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <system_error>

#include <orvik_core/clock.hpp>
#include <orvik_logger/logger.hpp>

using namespace std::chrono_literals;
using orvik_core::Instant;
using orvik_core::VirtualClock;
using orvik_monitor::DdcError;
using orvik_monitor::I2cDdcChannel;
using orvik_monitor::I2cDevice;
using Bytes = std::vector<std::uint8_t>;

namespace {

/// A display's DDC/CI slave on a fake bus: records every transaction with its virtual time and
/// answers reads from a script.
class FakeI2c final : public I2cDevice {
  public:
    struct Op {
        bool is_write;
        Bytes bytes;
        Instant at;
    };
    // Shared with the test, because the channel takes ownership of the FakeI2c itself.
    // fail_next_write covers a single write and is then cleared.
    struct Log {
        std::vector<Op> ops;
        std::deque<Bytes> replies;
        std::optional<DdcError> fail_next_write;
    };

    FakeI2c(std::shared_ptr<Log> log, orvik_core::Clock& clock)
        : log_(std::move(log)), clock_(clock) {}

    std::expected<void, DdcError> write(std::span<const std::uint8_t> bytes) override {
        // Recorded before the failure check, so a failed write still counts as bus traffic in ops.
        log_->ops.push_back({true, Bytes(bytes.begin(), bytes.end()), clock_.now()});
        if (log_->fail_next_write) {
            auto e = *log_->fail_next_write;
            log_->fail_next_write.reset();
            return std::unexpected(e);
        }
        return {};
    }
    std::expected<void, DdcError> read(std::span<std::uint8_t> out) override {
        // One queued reply serves one read, whatever its length: a longer one is cut to the buffer
        // and a shorter one padded. An empty queue still succeeds, with all bytes 0xFF.
        Bytes reply;
        if (!log_->replies.empty()) {
            reply = std::move(log_->replies.front());
            log_->replies.pop_front();
        }
        // Like a bus with nothing more to say: the rest of the read is 0xFF.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = i < reply.size() ? reply[i] : 0xFF;
        log_->ops.push_back({false, Bytes(out.begin(), out.end()), clock_.now()});
        return {};
    }

  private:
    std::shared_ptr<Log> log_;
    orvik_core::Clock& clock_;
};

class DdcChannelTest : public ::testing::Test {
  protected:
    std::vector<FakeI2c::Op> writes() const {
        std::vector<FakeI2c::Op> out;
        for (const auto& op : log->ops)
            if (op.is_write) out.push_back(op);
        return out;
    }
    std::size_t reads() const { return log->ops.size() - writes().size(); }

    // Declaration order matters: channel's initialiser uses clock and log, and members are built
    // top to bottom. Destruction runs the other way, so the clock outlives the fake that refers to
    // it.
    VirtualClock clock;
    std::shared_ptr<FakeI2c::Log> log = std::make_shared<FakeI2c::Log>();
    I2cDdcChannel channel{std::make_unique<FakeI2c>(log, clock), clock};
};

// Brightness 100 max, 50 current: 6E 88 02 00 10 00 00 64 00 32, checksum from 0x50.
const Bytes kBrightnessReply = {0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32, 0xF2};

TEST_F(DdcChannelTest, GetVcpSendsTheRequestWaitsThenDecodesTheReply) {
    log->replies.push_back(kBrightnessReply);
    auto value = channel.read(0x10);
    ASSERT_TRUE(value.has_value()) << orvik_monitor::debug(value.error());
    EXPECT_EQ(*value, (orvik_monitor::VcpValue{0x00, 100, 50}));

    ASSERT_EQ(log->ops.size(), 2u);
    EXPECT_TRUE(log->ops[0].is_write);
    EXPECT_EQ(log->ops[0].bytes, (Bytes{0x51, 0x82, 0x01, 0x10, 0xAC}));
    EXPECT_FALSE(log->ops[1].is_write);
    EXPECT_EQ(log->ops[1].bytes.size(), 11u);
    EXPECT_EQ(log->ops[1].at - log->ops[0].at, 40ms);
}

TEST(DdcFrames, RequestsCarryTheHostAddressLengthAndChecksum) {
    using namespace orvik_monitor::ddcci;
    // The checksum is the XOR of the bytes before it, started from 0x6E, the display's address,
    // which is not itself in the frame: 6E ^ 51 ^ 82 ^ 01 ^ 10 = AC. The second byte is 0x80 plus
    // the number of payload bytes, so 0x82 covers 01 and 10.
    EXPECT_EQ(get_vcp_request(0x10), (Bytes{0x51, 0x82, 0x01, 0x10, 0xAC}));
    EXPECT_EQ(get_vcp_request(0xE0), (Bytes{0x51, 0x82, 0x01, 0xE0, 0x5C}));
    EXPECT_EQ(set_vcp_request(0x10, 0x0032), (Bytes{0x51, 0x84, 0x03, 0x10, 0x00, 0x32, 0x9A}));
    EXPECT_EQ(set_vcp_request(0xE2, 0x0264), (Bytes{0x51, 0x84, 0x03, 0xE2, 0x02, 0x64, 0x3C}));
    EXPECT_EQ(capabilities_request(0), (Bytes{0x51, 0x83, 0xF3, 0x00, 0x00, 0x4F}));
    EXPECT_EQ(capabilities_request(0x0120), (Bytes{0x51, 0x83, 0xF3, 0x01, 0x20, 0x6E}));
}

TEST_F(DdcChannelTest, BadRepliesAreErrorsAndAreNeverRetried) {
    struct Case {
        const char* name;
        Bytes reply;
        DdcError::Kind kind;
    };
    // Apart from the checksum case, the non-empty frames all have a valid checksum, so the named
    // defect alone decides the error kind; changing code 10 to 12, for instance, turns F2 into F0.
    // The null message has length 0, which puts its checksum at index 2, and the rest of the
    // 11-byte read is 0xFF filler.
    const Case cases[] = {
        {"checksum off by one",
         {0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32, 0xF3},
         DdcError::Kind::Checksum},
        {"null message", {0x6E, 0x80, 0xBE}, DdcError::Kind::NullMessage},
        {"unsupported code",
         {0x6E, 0x88, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA5},
         DdcError::Kind::UnsupportedFeature},
        {"reply for another code",
         {0x6E, 0x88, 0x02, 0x00, 0x12, 0x00, 0x00, 0x64, 0x00, 0x32, 0xF0},
         DdcError::Kind::InvalidReply},
        {"wrong opcode",
         {0x6E, 0x88, 0x03, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32, 0xF3},
         DdcError::Kind::InvalidReply},
        {"length without flag",
         {0x6E, 0x08, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32, 0x72},
         DdcError::Kind::InvalidReply},
        {"wrong source address",
         {0x6F, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32, 0xF3},
         DdcError::Kind::InvalidReply},
        {"nothing on the bus", {}, DdcError::Kind::InvalidReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log->ops.clear();
        log->replies.assign({c.reply});
        auto value = channel.read(0x10);
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error().kind, c.kind) << orvik_monitor::debug(value.error());
        EXPECT_EQ(log->ops.size(), 2u) << "one request, one read, no retry";
    }
}

TEST_F(DdcChannelTest, UnsupportedCodeNamesTheCode) {
    log->replies.push_back({0x6E, 0x88, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA5});
    auto value = channel.read(0x10);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(orvik_monitor::to_string(value.error()),
              "VCP feature 0x10 is not supported by the display");
}

TEST_F(DdcChannelTest, FailedRequestWriteIsReturnedWithoutReadingOrWaiting) {
    const DdcError nxio{DdcError::Kind::Io, ENXIO, 0, "/dev/i2c-4 write"};
    log->fail_next_write = nxio;
    auto value = channel.read(0x10);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), nxio);
    EXPECT_EQ(reads(), 0u);
    // With the request not sent there is no reply to give the display time for, so the 40 ms pause
    // is skipped.
    EXPECT_EQ(clock.total_slept(), 0ms);
    EXPECT_EQ(orvik_monitor::to_string(value.error()),
              "I/O error on /dev/i2c-4 write: " + std::system_category().message(ENXIO) +
                  " (os error " + std::to_string(ENXIO) + ")");
}

// Set VCP has no reply, so one write is all the traffic; the 50 ms pause follows it and spaces out
// the next command. 0x0264 has two different bytes, so swapping them would show.
TEST_F(DdcChannelTest, SetVcpSendsHighByteFirstThenWaits) {
    ASSERT_TRUE(channel.write(0xE2, 0x0264).has_value());
    ASSERT_EQ(log->ops.size(), 1u);
    EXPECT_EQ(log->ops[0].bytes, (Bytes{0x51, 0x84, 0x03, 0xE2, 0x02, 0x64, 0x3C}));
    EXPECT_EQ(clock.total_slept(), 50ms);
}

// ---- capabilities ------------------------------------------------------------------------------

/// A capabilities reply fragment at `offset` carrying `data`.
Bytes caps_fragment(std::uint16_t offset, std::string_view data) {
    // The length counts the opcode and the two offset bytes as well as the data, so 32 characters
    // give 3 + 32 = 35, sent as 0xA3.
    Bytes b = {0x6E, static_cast<std::uint8_t>(0x80 | (3 + data.size())), 0xE3,
               static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset & 0xFF)};
    for (char c : data) b.push_back(static_cast<std::uint8_t>(c));
    // Replies start their checksum from 0x50, not from the 0x6E used for requests.
    std::uint8_t sum = 0x50;
    for (auto x : b) sum ^= x;
    b.push_back(sum);
    return b;
}

constexpr std::string_view kCaps =
    "(prot(monitor)type(lcd)model(NX1)cmds(01 02 03 0C F3)vcp(02 07 10 12 60(01 03 11) E1)"
    "mccs_ver(2.1))";

TEST(DdcFrames, CapabilitiesFragmentDecodes) {
    // End-of-string fragment at offset 0x20: 6E 83 E3 00 20, checksum from 0x50.
    const Bytes end = {0x6E, 0x83, 0xE3, 0x00, 0x20, 0x7E};
    EXPECT_EQ(caps_fragment(0x20, ""), end);
    auto empty = orvik_monitor::ddcci::parse_capabilities_reply(end, 0x20);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    // The decoder is told which offset was asked for and rejects a fragment that answers for
    // another, so a misplaced piece is not joined into the string.
    auto wrong_offset = orvik_monitor::ddcci::parse_capabilities_reply(end, 0x40);
    ASSERT_FALSE(wrong_offset.has_value());
    EXPECT_EQ(wrong_offset.error().kind, DdcError::Kind::InvalidReply);
}

TEST_F(DdcChannelTest, CapabilitiesAreFetchedInFragmentsUntilAnEmptyOneAndParsed) {
    // A new channel is quiet, and a quiet channel skips the request, so this has to come first.
    channel.set_quiet(false);
    std::size_t offset = 0;
    while (offset < kCaps.size()) {
        const auto part = kCaps.substr(offset, 32);
        log->replies.push_back(caps_fragment(static_cast<std::uint16_t>(offset), part));
        offset += part.size();
    }
    // A short fragment does not end the transfer; only an empty one does, so the 3 characters at
    // 96 are followed by one more request, at 99.
    log->replies.push_back(caps_fragment(static_cast<std::uint16_t>(offset), ""));

    auto result = channel.request_capabilities();
    ASSERT_TRUE(result.has_value()) << orvik_monitor::debug(result.error());

    std::vector<std::uint16_t> offsets;
    for (const auto& w : writes())
        offsets.push_back(static_cast<std::uint16_t>(w.bytes[3] << 8 | w.bytes[4]));
    EXPECT_EQ(offsets, (std::vector<std::uint16_t>{0, 32, 64, 96, 99}));
    EXPECT_EQ(writes()[0].bytes, (Bytes{0x51, 0x83, 0xF3, 0x00, 0x00, 0x4F}));
    for (std::size_t i = 1; i < log->ops.size(); i += 2)
        EXPECT_EQ(log->ops[i].at - log->ops[i - 1].at, 50ms) << "wait before reading fragment";

    EXPECT_EQ(channel.mccs_version(), "2.1");
    const auto& f = channel.features();
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f.at(0x10).name, "Brightness");
    EXPECT_EQ(f.at(0x60).values, (Bytes{0x01, 0x03, 0x11}));
    EXPECT_FALSE(f.at(0x07).name.has_value());
}

TEST_F(DdcChannelTest, QuietChannelSkipsCapabilitiesWithoutTraffic) {
    ASSERT_TRUE(channel.quiet());
    EXPECT_TRUE(channel.request_capabilities().has_value());
    EXPECT_TRUE(log->ops.empty());
    EXPECT_TRUE(channel.features().empty());
}

TEST_F(DdcChannelTest, CapabilitiesThatNeverEndAreAnError) {
    channel.set_quiet(false);
    const std::string chunk(32, 'x');
    // The script holds full fragments past kMaxCapabilitiesLength and no empty one, so only a
    // length limit in the channel can end the loop before the queue runs dry. The InvalidReply
    // below shows that the fetch failed, not the parsing, which reports InvalidCapabilities.
    for (std::size_t off = 0; off <= orvik_monitor::ddcci::kMaxCapabilitiesLength + 32; off += 32)
        log->replies.push_back(caps_fragment(static_cast<std::uint16_t>(off), chunk));
    auto result = channel.request_capabilities();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, DdcError::Kind::InvalidReply);
}

TEST_F(DdcChannelTest, CommandLogNamesTheFeatureFromTheCapabilities) {
    channel.set_quiet(false);
    log->replies.push_back(caps_fragment(0, "vcp(07 10 E1)"));
    log->replies.push_back(caps_fragment(13, ""));
    ASSERT_TRUE(channel.request_capabilities().has_value());

    using orvik_logger::Level;
    struct Case {
        std::uint8_t code;
        Level level;
        const char* line;
    };
    // The lookup goes through the advertised features, not the full name table: 0x12 is a standard
    // code but is not in this string, so it gets the warning. 0x07 is listed without a name, and
    // its line prints the code unpadded, as 0x7. All four writes succeed all the same.
    const Case cases[] = {
        {0x10, Level::Trace, "Command: Brightness: 0x10"},
        {0xE1, Level::Trace, "Command: Manufacturer specific: 0xe1"},
        {0x07, Level::Warn, "Command: Unknown 0x7"},
        {0x12, Level::Warn, "Could not get vcp feature description"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        orvik_logger::ScopedCapture capture;
        ASSERT_TRUE(channel.write(c.code, 1).has_value());
        EXPECT_TRUE(capture.contains("orvik_monitor::monitor", c.level, c.line));
    }

    // The features fetched above are not fetched again, so the silence comes from the quiet flag
    // alone.
    channel.set_quiet(true);
    orvik_logger::ScopedCapture capture;
    ASSERT_TRUE(channel.write(0x10, 1).has_value());
    EXPECT_TRUE(capture.lines().empty()) << "a quiet channel logs no commands";
}

// Each kind puts its payload (output, VCP code, OS error) where its text says; log lines carry
// the debug forms. An OS error shows the operating system's own text for its code.
TEST(DdcErrorTexts, EveryKindShowsItsPayload) {
    using K = DdcError::Kind;
    struct Case {
        DdcError error;
        std::string text;
        const char* debug;
    };
    // DdcError's fields are, in order, kind, OS error number, VCP code and text. The expected I/O
    // text takes its wording from system_category because that differs between platforms.
    const Case cases[] = {
        {{K::NoBus, 0, 0, "DP-1"}, "No DDC/CI bus found for DP-1", R"(NoBus("DP-1"))"},
        {{K::Io, 2, 0, "/dev/i2c-3 open"},
         "I/O error on /dev/i2c-3 open: " + std::system_category().message(2) + " (os error 2)",
         R"(Io(2, "/dev/i2c-3 open"))"},
        {{K::NullMessage, 0, 0, ""},
         "The display answered with the DDC/CI null message",
         "NullMessage"},
        {{K::Checksum, 0, 0, ""}, "DDC/CI reply checksum mismatch", "Checksum"},
        {{K::InvalidReply, 0, 0, "short"},
         "Invalid DDC/CI reply: short",
         R"(InvalidReply("short"))"},
        {{K::UnsupportedFeature, 0, 0xE2, ""},
         "VCP feature 0xe2 is not supported by the display",
         "UnsupportedFeature(0xe2)"},
        {{K::InvalidCapabilities, 0, 0, "at 3"},
         "Invalid capabilities string: at 3",
         R"(InvalidCapabilities("at 3"))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvik_monitor::to_string(c.error), c.text);
        EXPECT_EQ(orvik_monitor::debug(c.error), c.debug);
    }
}

}  // namespace
