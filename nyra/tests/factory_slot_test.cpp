/*
 * Checks how factory slot blocks are framed and unframed, and how a birth certificate record is
 * read from bytes. A block is a length byte, a 0xFF sentinel, the payload and a closing 0xFF; the
 * variants differ in whether the length byte counts the payload alone or the whole block. Decoding
 * runs from a table that gives the payload, or else the error and log line expected. Encoding is
 * compared with fixed bytes and then fed back through the decoder. The certificate tests cover
 * field order, short input and the conversion of the timestamp to a date.
 */
#include "nyra/device/factory_slot.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nyra/device/birth_certificate.hpp"
#include "orvik_logger/logger.hpp"

using namespace nyra::device;
using namespace nyra::device::factory_slot;
using nyra::IoError;
using orvik_logger::Level;
using orvik_logger::ScopedCapture;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::string_view kTarget = "nyra::device::factory_slot";

struct Logged {
    Level level;
    std::string text;
};

struct DecodeCase {
    const char* name;
    Bytes block;
    BlockVariant variant;
    // A bare {} in a row is a disengaged optional, not an empty vector, so it means failure.
    // Success with an empty payload has no row, since a payload length of 0 is refused in both
    // variants.
    std::optional<Bytes> payload;  // none: decoding fails with `message`
    std::string_view message;
    // None on a failing row means that decoding must stay silent, as it does for an empty block.
    std::optional<Logged> log;
};

// clang-format off
const DecodeCase kDecodeCases[] = {
    {"standard", {0x02, 0xFF, 0xAA, 0xBB, 0xFF}, BlockVariant::Standard, Bytes{0xAA, 0xBB}, {}, {}},
    {"full length", {0x05, 0xFF, 0xAA, 0xBB, 0xFF}, BlockVariant::FullLength, Bytes{0xAA, 0xBB},
     {}, {}},
    {"rest of a report ignored", {0x01, 0xFF, 0x42, 0xFF, 0x00, 0x13, 0xFF},
     BlockVariant::Standard, Bytes{0x42}, {}, {}},
    {"payload of sentinel values", {0x02, 0xFF, 0xFF, 0xFF, 0xFF}, BlockVariant::Standard,
     Bytes{0xFF, 0xFF}, {}, {}},
    {"empty standard", {}, BlockVariant::Standard, {}, kEmptyData, {}},
    {"empty full length", {}, BlockVariant::FullLength, {}, kEmptyData, {}},
    {"full length byte 2", {0x02, 0xFF, 0xFF}, BlockVariant::FullLength, {}, kFullLengthTooSmall,
     Logged{Level::Error, "Unexpectedly small full_len_variant length byte: 2"}},
    {"full length byte 0", {0x00}, BlockVariant::FullLength, {}, kFullLengthTooSmall,
     Logged{Level::Error, "Unexpectedly small full_len_variant length byte: 0"}},
    {"full length empty payload", {0x03, 0xFF, 0xFF}, BlockVariant::FullLength, {}, kLengthZero,
     Logged{Level::Warn, "No data found at given factory slot, len byte was 0"}},
    {"standard length byte 0", {0x00, 0xFF, 0xFF}, BlockVariant::Standard, {}, kLengthZero,
     Logged{Level::Warn, "No data found at given factory slot, len byte was 0"}},
    {"payload past the end", {0x05, 0xFF, 0x01, 0x02}, BlockVariant::Standard, {},
     kLengthTooLarge, Logged{Level::Error, "4 bytes can't contain payload of 5 bytes & sentinel"}},
    {"closing sentinel missing", {0x02, 0xFF, 0xAA, 0xBB}, BlockVariant::Standard, {},
     kLengthTooLarge, Logged{Level::Error, "4 bytes can't contain payload of 2 bytes & sentinel"}},
    {"full length past the end", {0xFF, 0xFF, 0x01}, BlockVariant::FullLength, {}, kLengthTooLarge,
     Logged{Level::Error, "3 bytes can't contain payload of 252 bytes & sentinel"}},
    {"length byte alone", {0x01}, BlockVariant::Standard, {}, kLengthTooLarge,
     Logged{Level::Error, "1 bytes can't contain payload of 1 bytes & sentinel"}},
    // The length is checked before the sentinels: a wrong opening sentinel in a block that is
    // too short reports the length.
    {"short and wrong opening", {0x03, 0x00, 0x11, 0xFF}, BlockVariant::Standard, {},
     kLengthTooLarge, Logged{Level::Error, "4 bytes can't contain payload of 3 bytes & sentinel"}},
    {"opening sentinel wrong", {0x01, 0xFE, 0x11, 0xFF}, BlockVariant::Standard, {},
     kOpeningSentinelWrong,
     Logged{Level::Warn, "Invalid data found at given factory slot, wrong sentinel value: 254"}},
    {"both sentinels wrong", {0x04, 0x00, 0x11, 0x00}, BlockVariant::FullLength, {},
     kOpeningSentinelWrong,
     Logged{Level::Warn, "Invalid data found at given factory slot, wrong sentinel value: 0"}},
    {"closing sentinel wrong", {0x01, 0xFF, 0x11, 0x00}, BlockVariant::Standard, {},
     kClosingSentinelWrong, Logged{Level::Error, "Factory slot closing sentinel wrong value: 0"}},
    {"full length closing wrong", {0x05, 0xFF, 0xAA, 0xBB, 0xFE, 0xFF}, BlockVariant::FullLength,
     {}, kClosingSentinelWrong,
     Logged{Level::Error, "Factory slot closing sentinel wrong value: 254"}},
};
// clang-format on

TEST(DecodeSlot, TableOfBlocks) {
    for (const auto& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        // Made afresh for each row before the decoder runs, so the lines counted below come from
        // this row's call alone.
        ScopedCapture capture;
        // A full-length byte is first reduced to a payload length: 0x05 gives 5 - 3 = 2, and 0xFF
        // gives 252, the figure seen in the log text. The block must then hold that length plus 3
        // framing bytes, so a payload of 2 needs 5 bytes and a block of 4 is refused.
        const auto decoded = decode_slot(c.block, c.variant);
        if (c.payload) {
            ASSERT_TRUE(decoded.has_value()) << debug(decoded.error());
            EXPECT_EQ(Bytes(decoded->begin(), decoded->end()), *c.payload);
            // A view of the input, right after the opening sentinel.
            EXPECT_EQ(decoded->data(), c.block.data() + block::kPayload);
            EXPECT_TRUE(capture.lines().empty());
            continue;
        }
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), IoError::invalid_data(std::string(c.message)));
        const auto lines = capture.lines();
        if (c.log) {
            // Exactly one line: a second would mean that checking went on after the first failure.
            // The assert also guards lines[0] below.
            ASSERT_EQ(lines.size(), 1U);
            EXPECT_TRUE(capture.contains(kTarget, c.log->level, c.log->text)) << lines[0].message;
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(EncodeSlot, BlocksOfBothVariants) {
    const Bytes two{0xAA, 0xBB};
    EXPECT_EQ(encode_slot(two, BlockVariant::Standard), (Bytes{0x02, 0xFF, 0xAA, 0xBB, 0xFF}));
    EXPECT_EQ(encode_slot(two, BlockVariant::FullLength), (Bytes{0x05, 0xFF, 0xAA, 0xBB, 0xFF}));
    // Empty payloads are encoded without error, yet the decoder table above refuses these same
    // bytes with kLengthZero. An empty payload therefore does not round-trip, and the sizes in the
    // next test start at 1.
    EXPECT_EQ(encode_slot({}, BlockVariant::FullLength), (Bytes{0x03, 0xFF, 0xFF}));
    EXPECT_EQ(encode_slot({}, BlockVariant::Standard), (Bytes{0x00, 0xFF, 0xFF}));
}

TEST(EncodeSlot, RoundTripsUpToTheLargestPayload) {
    for (const auto variant : {BlockVariant::Standard, BlockVariant::FullLength}) {
        // 61 is the largest payload accepted: with 3 framing bytes the block fills 64 bytes, the
        // reply size used below.
        for (const std::size_t size : {1U, 2U, 60U, 61U}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " full length "
                                            << (variant == BlockVariant::FullLength));
            Bytes payload(size);
            // 7 is odd, so the values stay distinct over these sizes even after wrapping at 256
            // (60 * 7 = 420 is stored as 164). A payload shifted by one byte would not compare
            // equal.
            for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
            const auto encoded = encode_slot(payload, variant);
            ASSERT_TRUE(encoded.has_value());
            EXPECT_EQ(encoded->size(), size + kFramingSize);
            // A USB-C reply carries the block followed by the rest of the report.
            Bytes reply = *encoded;
            // Pads the shorter blocks and leaves the 64-byte one as it is. The closing sentinel
            // has to be found through the length byte, since a padded reply ends in 0x5A.
            reply.resize(64, 0x5A);
            const auto decoded = decode_slot(reply, variant);
            ASSERT_TRUE(decoded.has_value()) << debug(decoded.error());
            EXPECT_EQ(Bytes(decoded->begin(), decoded->end()), payload);
        }
    }
}

TEST(EncodeSlot, RefusesPayloadsOverTheLimit) {
    for (const auto variant : {BlockVariant::Standard, BlockVariant::FullLength}) {
        // 62 is the first size over the limit. 253 is the first whose full-length byte would not
        // fit (253 + 3 = 256), and 300 fits a length byte in neither variant; the length must be
        // refused, not wrapped.
        for (const std::size_t size : {62U, 253U, 300U}) {
            const auto encoded = encode_slot(Bytes(size, 0x01), variant);
            ASSERT_FALSE(encoded.has_value());
            EXPECT_EQ(encoded.error(),
                      DeviceAccessError::of(DeviceAccessError::Kind::DataTooLarge));
        }
    }
}

TEST(FactorySlotNames, NumbersNamesAndLogForms) {
    struct Case {
        FactorySlot slot;
        std::uint8_t number;
        const char* debug;
        const char* log;
    };
    const Case cases[] = {
        {FactorySlot::Birth, 0, "Birth", "Birth (0)"},
        {FactorySlot::FactoryTestStatus, 1, "FactoryTestStatus", "FactoryTestStatus (1)"},
        {FactorySlot::Unused2, 2, "Unused2", "Unused2 (2)"},
        {FactorySlot::Receipt, 3, "Receipt", "Receipt (3)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<std::uint8_t>(c.slot), c.number);
        EXPECT_EQ(debug(c.slot), c.debug);
        EXPECT_EQ(to_string(c.slot), c.log);
        EXPECT_EQ(factory_slot_from_number(c.number), c.slot);
    }
    // 4 is the first number after the last slot and 0xFF the largest a byte holds; both give no
    // slot instead of a value outside the enum.
    EXPECT_EQ(factory_slot_from_number(4), std::nullopt);
    EXPECT_EQ(factory_slot_from_number(0xFF), std::nullopt);
}

// 42, 86400.0 (one day after the epoch), 02:11:22:33:44:55.
const Bytes kCertificate{0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18,
                         0xF5, 0x40, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// Bytes 0-1 hold the build, 2-9 the timestamp as a double and 10-15 the MAC address. The timestamp
// counts seconds from 2001-01-01, so 86400 falls on 2 January 2001.
TEST(BirthCertificate, DecodesTheRecord) {
    const auto c = BirthCertificate::from_bytes(kCertificate);
    ASSERT_TRUE(c.has_value()) << debug(c.error());
    EXPECT_EQ(c->build, 42);
    EXPECT_EQ(c->timestamp_secs, 86400.0);
    ASSERT_TRUE(c->mac_address.has_value());
    EXPECT_EQ(to_string(*c->mac_address), "02:11:22:33:44:55");
    EXPECT_EQ(c->utc_date(), "2001-01-02 00:00:00 UTC");
    EXPECT_EQ(debug(*c),
              "BirthCertificate { build: 42, timestamp_secs: 86400.0, mac_address: "
              "Some(02:11:22:33:44:55) }");
    EXPECT_EQ(to_string(*c), "build 42, 2001-01-02 00:00:00 UTC, MAC 02:11:22:33:44:55");
}

TEST(BirthCertificate, FieldsAreLittleEndianAndInOrder) {
    // build 0xBEEF, timestamp -1.5, MAC with upper-case hex digits.
    const Bytes bytes{0xEF, 0xBE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0xF8, 0xBF, 0xAB, 0xCD, 0xEF, 0x0A, 0x0B, 0xFF};
    // The bytes EF BE must give 0xBEEF, not 0xEFBE, and the value lies above 32767, so a signed
    // 16-bit read would show as well. -1.5 is exact in binary, which allows a plain equality
    // check.
    const auto c = BirthCertificate::from_bytes(bytes);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->build, 0xBEEF);
    EXPECT_EQ(c->timestamp_secs, -1.5);
    EXPECT_EQ(to_string(*c->mac_address), "AB:CD:EF:0A:0B:FF");
    EXPECT_EQ(debug(*c),
              "BirthCertificate { build: 48879, timestamp_secs: -1.5, mac_address: "
              "Some(AB:CD:EF:0A:0B:FF) }");
}

TEST(BirthCertificate, EveryInterestingLength) {
    const std::string no_mac =
        "birth certificate of {} bytes has no room for the MAC address, 16 bytes needed";
    struct Case {
        std::size_t length;
        std::optional<IoError> error;
    };
    // Build and timestamp take 2 + 8 = 10 bytes. Below that the read ends early with the general
    // end-of-file text; from 10 to 15 both fields are there but the MAC address is not, and the
    // error names the length.
    const Case cases[] = {
        {0, IoError::unexpected_eof("failed to fill whole buffer")},
        {1, IoError::unexpected_eof("failed to fill whole buffer")},
        {9, IoError::unexpected_eof("failed to fill whole buffer")},
        {10, IoError::unexpected_eof(fmt::format(fmt::runtime(no_mac), 10))},
        {15, IoError::unexpected_eof(fmt::format(fmt::runtime(no_mac), 15))},
        {16, std::nullopt},
        {61, std::nullopt},  // a whole slot: bytes after the 16th are ignored
    };
    const auto reference = BirthCertificate::from_bytes(kCertificate);
    ASSERT_TRUE(reference.has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes bytes = kCertificate;
        // Cuts the certificate for lengths under 16 and pads it with 0x99 for 61, so a decoder
        // that used bytes past the 16th would differ from the reference.
        bytes.resize(c.length, 0x99);
        const auto decoded = BirthCertificate::from_bytes(bytes);
        if (c.error) {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error(), *c.error);
        } else {
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(*decoded, *reference);
        }
    }
}

// The fraction is dropped, then 978307200, the Unix time of 2001-01-01, is added: -1.5 becomes -1
// and then 978307199. Not-a-number counts as 0. Both steps saturate: infinity gives the largest
// 64-bit value and the addition leaves it there, while minus infinity gives the smallest, to which
// the offset can still be added.
TEST(BirthCertificate, DateOfTheTimestamp) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double timestamp;
        std::int64_t unix_seconds;
        const char* date;
    };
    const Case cases[] = {
        {0.0, 978307200, "2001-01-01 00:00:00 UTC"},
        {86400.9, 978393600, "2001-01-02 00:00:00 UTC"},
        {-0.9, 978307200, "2001-01-01 00:00:00 UTC"},  // toward zero, not down
        {-1.5, 978307199, "2000-12-31 23:59:59 UTC"},
        {99705600.0, 1078012800, "2004-02-29 00:00:00 UTC"},
        {std::nan(""), 978307200, "2001-01-01 00:00:00 UTC"},
        {kInf, kMax, "292277026596-12-04 15:30:07 UTC"},
        {1e300, kMax, "292277026596-12-04 15:30:07 UTC"},
        {9223372036854775807.0, kMax, "292277026596-12-04 15:30:07 UTC"},  // 2^63: saturates
        {-kInf, kMin + 978307200, "-292277022626-01-27 08:29:52 UTC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timestamp);
        BirthCertificate cert;
        cert.timestamp_secs = c.timestamp;
        EXPECT_EQ(cert.unix_seconds(), c.unix_seconds);
        EXPECT_EQ(cert.utc_date(), c.date);
    }
}

}  // namespace
