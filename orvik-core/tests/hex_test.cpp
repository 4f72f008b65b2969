/*
 * Checks two conversions between bytes and hex text: decode_hex, which turns pairs of digits into
 * bytes or names the reason for refusing, and uuid_v4_text, which formats 16 given bytes as a
 * version 4 UUID. Both are driven by tables or fixed bytes, so no result depends on chance.
 */
#include "orvik_core/hex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using orvik_core::decode_hex;
using orvik_core::HexError;

namespace {

struct HexCase {
    std::string label;
    std::string digits;
    std::vector<std::uint8_t> bytes;  // when no error
    // Decides which way a case goes: if set, decoding must fail with it and `bytes` is ignored.
    std::optional<HexError> error;
};

TEST(DecodeHex, DecodesOrRefusesEachCase) {
    // The length is checked before the digits, so "zzz" is OddLength although no character in it
    // is valid. "0x12" has an even length and fails at the "x".
    const std::vector<HexCase> cases{
        {"Empty", "", {}, {}},
        {"EveryDigitLowerCase",
         "0123456789abcdef",
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef},
         {}},
        {"UpperCase", "ABCDEF", {0xab, 0xcd, 0xef}, {}},
        {"MixedCaseWithinAByte", "aF0e", {0xaf, 0x0e}, {}},
        {"HighDigitFirst", "f0", {0xf0}, {}},
        {"OddLength", "abc", {}, HexError::OddLength},
        {"OddLengthIsReportedFirst", "zzz", {}, HexError::OddLength},
        // The characters next to the digit ranges in ASCII.
        {"Slash", "/0", {}, HexError::BadDigit},
        {"Colon", "0:", {}, HexError::BadDigit},
        {"At", "@0", {}, HexError::BadDigit},
        {"UpperG", "0G", {}, HexError::BadDigit},
        {"Backquote", "`0", {}, HexError::BadDigit},
        {"LowerG", "g0", {}, HexError::BadDigit},
        {"BadDigitAfterGoodBytes", "0011x2", {}, HexError::BadDigit},
        {"NoPrefix", "0x12", {}, HexError::BadDigit},
        {"NoBlanks", "12 345", {}, HexError::BadDigit},
        {"NoNul", std::string("1\0", 2), {}, HexError::BadDigit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto bytes = decode_hex(c.digits);
        if (c.error) {
            ASSERT_FALSE(bytes);
            EXPECT_EQ(bytes.error(), *c.error);
        } else {
            // Stops before the dereference below; an empty input must succeed too, with no bytes.
            ASSERT_TRUE(bytes) << debug(bytes.error());
            EXPECT_EQ(*bytes, c.bytes);
        }
    }
}

TEST(DecodeHex, ErrorsHaveTextsAndNames) {
    EXPECT_EQ(to_string(HexError::OddLength), "odd number of hex digits");
    EXPECT_EQ(to_string(HexError::BadDigit), "not a hex digit");
    EXPECT_EQ(debug(HexError::OddLength), "OddLength");
    EXPECT_EQ(debug(HexError::BadDigit), "BadDigit");
}

}  // namespace

namespace orvik_core {
namespace {

// The version and variant bits are forced whatever the random bytes say; the rest is the bytes
// in order, hyphenated 8-4-4-4-12.
TEST(UuidV4Text, SetsVersionAndVariantAndKeepsTheOtherBits) {
    struct Case {
        // With 0x00 the forced bits show as ones, with 0xFF as zeros: the byte at index 8 becomes
        // 80 in one and bf in the other.
        std::uint8_t fill;
        const char* text;
    };
    for (const auto& c : {Case{0x00, "00000000-0000-4000-8000-000000000000"},
                          Case{0xFF, "ffffffff-ffff-4fff-bfff-ffffffffffff"}}) {
        std::array<std::uint8_t, 16> bytes{};
        bytes.fill(c.fill);
        EXPECT_EQ(uuid_v4_text(bytes), c.text);
    }
    // Distinct bytes show that the order is kept. Only two change: index 6 from 06 to 46 for the
    // version, index 8 from 08 to 88 for the variant.
    std::array<std::uint8_t, 16> counting{};
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(uuid_v4_text(counting), "00010203-0405-4607-8809-0a0b0c0d0e0f");
}

}  // namespace
}  // namespace orvik_core
