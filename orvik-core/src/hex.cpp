/*
 * Decodes hex text to bytes and formats 16 bytes as a version 4 UUID. Decoding stops at the first
 * problem with a HexError, for which to_string and debug look up a sentence and a name in one
 * table. uuid_v4_text generates nothing itself: apart from the fixed bits, its digits are the
 * caller's bytes.
 */
#include "orvik_core/hex.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace orvik_core {
namespace {

struct Texts {
    HexError error;
    std::string_view name;
    std::string_view text;
};
constexpr std::array kTexts{
    Texts{HexError::OddLength, "OddLength", "odd number of hex digits"},
    Texts{HexError::BadDigit, "BadDigit", "not a hex digit"},
};
static_assert(kTexts.size() == static_cast<std::size_t>(HexError::BadDigit) + 1);

const Texts& texts(HexError e) {
    // The result is dereferenced without a check for the end, so each HexError value needs its row
    // in kTexts.
    return *std::ranges::find(kTexts, e, &Texts::error);
}

std::optional<std::uint8_t> digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

}  // namespace

std::string_view to_string(HexError e) {
    return texts(e).text;
}

std::string_view debug(HexError e) {
    return texts(e).name;
}

std::expected<std::vector<std::uint8_t>, HexError> decode_hex(std::string_view digits) {
    // Checked before any digit, so xyz is OddLength, not BadDigit; empty input passes and gives no
    // bytes.
    if (digits.size() % 2 != 0) return std::unexpected(HexError::OddLength);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    std::uint8_t high = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const auto value = digit_value(digits[i]);
        if (!value) return std::unexpected(HexError::BadDigit);
        // Even positions hold the high half and odd ones complete the byte: 1f gives 1 << 4 | 15 =
        // 31.
        if (i % 2 == 0) {
            high = *value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | *value));
        }
    }
    return bytes;
}

std::string uuid_v4_text(std::array<std::uint8_t, 16> b) {
    // The array is a copy, so the caller's bytes stay as they were. FF becomes 4F here and BF in
    // byte 8.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0Fu) | 0x40u);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3Fu) | 0x80u);  // RFC 4122 variant
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kDigits[b[i] >> 4];
        text += kDigits[b[i] & 0x0Fu];
    }
    return text;
}

}  // namespace orvik_core
