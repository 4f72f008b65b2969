/*
 * Turns crypto errors into text and bytes into padded base64. An error's kind picks a row of one
 * table: to_string takes the row's sentence, debug its short name, and both add the reason the
 * error carries. base64 works independently of them.
 */
#include "orvik_core/digest.hpp"

#include <array>

#include <fmt/format.h>

#include "orvik_core/kind_table.hpp"

namespace orvik_core {
namespace {

using CK = CryptoError::Kind;
constexpr std::array<KindText<CK>, 4> kCryptoTexts{{
    {CK::Md5, "Md5", "cannot compute an MD5 digest"},
    {CK::Sha256, "Sha256", "cannot compute a SHA-256 digest"},
    {CK::HmacSha256, "HmacSha256", "cannot compute an HMAC-SHA256"},
    {CK::RandomBytes, "RandomBytes", "cannot read random bytes"},
}};
static_assert(covers(kCryptoTexts, CK::RandomBytes));
static_assert(texts_distinct(kCryptoTexts));

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string to_string(const CryptoError& e) {
    return fmt::format("{}: {}", row(kCryptoTexts, e.kind).text, e.reason);
}

std::string debug(const CryptoError& e) {
    // The {:?} format quotes and escapes the reason, as in Md5("no provider").
    return fmt::format("{}({:?})", row(kCryptoTexts, e.kind).name, e.reason);
}

std::string base64(std::span<const std::uint8_t> bytes) {
    std::string out;
    // The exact final length: 4 bytes make (4 + 2) / 3 = 2 groups, so 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each whole group of three bytes is four characters of six bits each.
    for (; i + 3 <= bytes.size(); i += 3) {
        // The bytes 4D 61 6E become 0x4D616E, whose six-bit parts 19, 22, 5 and 46 give TWFu.
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += kAlphabet[(group >> 6) & 0x3F];
        out += kAlphabet[group & 0x3F];
    }
    // One or two bytes left: two or three characters, padded with '=' to four.
    const std::size_t rest = bytes.size() - i;
    if (rest != 0) {
        // The second byte is read only when there is one; missing bits stay zero. A lone 4D gives
        // TQ==.
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0u);
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

}  // namespace orvik_core
