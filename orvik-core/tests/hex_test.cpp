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
    std::optional<HexError> error;
};

TEST(DecodeHex, DecodesOrRefusesEachCase) {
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
