/*
 * Checks the byte reader and the fixed-offset helpers on one shared 11-byte block. The reader
 * tests follow its position through good and refused reads; the layout test picks fields at
 * compile-time offsets.
 */
#include "nyra/bytes.hpp"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

using nyra::bytes::Reader;
using nyra::bytes::Truncated;

namespace {

// Holds a u8 at 0, a u16 at 1, a u32 at 3 and four more bytes from 7, low byte first.
constexpr std::array<std::uint8_t, 11> kData{0x01, 0x34, 0x12, 0x78, 0x56, 0x34,
                                             0x12, 0x00, 0x00, 0xF8, 0x3F};

TEST(Reader, ReadsLittleEndianValuesInSequence) {
    Reader r(kData);
    EXPECT_EQ(r.u8(), 0x01);
    EXPECT_EQ(r.u16_le(), 0x1234);
    EXPECT_EQ(r.u32_le(), 0x12345678U);
    EXPECT_EQ(r.position(), 7U);
    // Going back to 3 makes the u32 the low half of the u64, with 00 00 F8 3F as its high half.
    ASSERT_TRUE(r.seek(3).has_value());
    EXPECT_EQ(r.u64_le(), 0x3FF8000012345678ULL);
    EXPECT_EQ(r.remaining(), 0U);
    const std::array<std::uint8_t, 8> one_and_half{0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
    EXPECT_EQ(Reader(one_and_half).f64_le(), 1.5);
}

TEST(Reader, RefusedReadsLeaveThePositionAlone) {
    Reader r(kData);
    ASSERT_TRUE(r.skip(8).has_value());
    // Truncated lists offset, bytes needed and bytes left: 11 - 8 = 3.
    EXPECT_EQ(r.u32_le(), std::unexpected(Truncated{8, 4, 3}));
    EXPECT_EQ(r.take(4), std::unexpected(Truncated{8, 4, 3}));
    EXPECT_EQ(r.skip(4), std::unexpected(Truncated{8, 4, 3}));
    EXPECT_EQ(r.position(), 8U);
    EXPECT_TRUE(r.take(3).has_value());  // exactly what is left
    EXPECT_EQ(r.u8(), std::unexpected(Truncated{11, 1, 0}));

    EXPECT_TRUE(r.seek(kData.size()).has_value());  // the end itself is a valid position
    // A refused seek reports offset 0 and the target as the need.
    EXPECT_EQ(r.seek(kData.size() + 1), std::unexpected(Truncated{0, 12, 11}));
    EXPECT_EQ(r.position(), kData.size());
    EXPECT_EQ(to_string(Truncated{8, 4, 3}), "4 bytes needed at offset 8, 3 available");
}

TEST(FixedLayout, FieldsAtConstantOffsets) {
    const std::span<const std::uint8_t, 11> block(kData);
    EXPECT_EQ((nyra::bytes::le_at<std::uint16_t, 1>(block)), 0x1234);
    EXPECT_EQ((nyra::bytes::le_at<std::uint32_t, 3>(block)), 0x12345678U);
    const auto tail = nyra::bytes::field<9, 2>(block);
    EXPECT_EQ(tail[0], 0xF8);
    EXPECT_EQ(tail[1], 0x3F);
    EXPECT_EQ(nyra::bytes::debug_list(tail), "[248, 63]");
}

}  // namespace
