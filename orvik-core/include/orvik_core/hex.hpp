#pragma once
// Bytes written as hexadecimal digits ("0a1B2c"), as scenario files, EDID fixtures, DDC/CI
// capability strings and the engineers' tool carry them.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvik_core {

enum class HexError {
    OddLength,  // the digits do not make whole bytes
    BadDigit,   // a character other than 0-9, a-f, A-F
};
/// Display text: "odd number of hex digits", "not a hex digit".
std::string_view to_string(HexError e);
/// Variant name: "OddLength", "BadDigit".
std::string_view debug(HexError e);

/// The bytes of `digits`, two digits a byte, the high digit first; upper and lower case alike.
/// Nothing else is accepted: no "0x" prefix, no blanks or separators (callers that allow them
/// remove them first). An empty text is no bytes. An odd length is reported before any
/// digit is looked at.
std::expected<std::vector<std::uint8_t>, HexError> decode_hex(std::string_view digits);

/// A random (version 4) UUID made of 16 random bytes: the version and variant bits set, written
/// hyphenated in lower case ("3f0c9a8e-1b2c-4d5e-8f70-0123456789ab").
std::string uuid_v4_text(std::array<std::uint8_t, 16> random_bytes);

}  // namespace orvik_core
