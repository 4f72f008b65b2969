/*
 * Checks and repairs UTF-8 and converts it to and from wide strings, whose units are UTF-16 or
 * UTF-32 depending on the size of `wchar_t`. The functions that read UTF-8 all walk the text with
 * `front_sequence`, dropping the bytes it took before the next call, so they agree on what is
 * ill-formed. Since it takes at least one byte, each walk ends. Apart from `is_valid_utf8`, which
 * only answers yes or no, bad input is replaced and never reported as an error.
 */
#include "orvik_core/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace orvik_core {
namespace {

struct Sequence {
    std::size_t size = 0;  // bytes taken from the front of the text, at least one
    bool valid = false;    // false: the bytes are one ill-formed subsequence
};

// The sequence at the front of non-empty `text`. The ranges of the first continuation byte are
// what rule out overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4);
// C0, C1 and F5..FF never start a sequence.
Sequence front_sequence(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return {1, true};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t taken = 1;
    for (; taken < length && taken < text.size(); ++taken) {
        const auto b = static_cast<unsigned char>(text[taken]);
        // The offending byte is not taken, as it may start a sequence of its own: E2 82 41 gives
        // {2, false}, and the next call finds a valid "A".
        if (b < low || b > high) return {taken, false};
        // Only the first continuation byte has a narrowed range; later ones may be anything from
        // 80 to BF.
        low = 0x80;
        high = 0xBF;
    }
    // Fewer bytes than `length` means the text ended inside the character; what was there counts
    // as one ill-formed piece.
    return {taken, taken == length};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const auto sequence = front_sequence(text);
        if (!sequence.valid) return false;
        text.remove_prefix(sequence.size);
    }
    return true;
}

// Puts one replacement character for each ill-formed subsequence, not for each byte. The result
// can be longer than the input, so the reservation is only a first guess.
std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto sequence = front_sequence(text);
        if (sequence.valid)
            out.append(text.substr(0, sequence.size));
        else
            out.append(kReplacementCharacter);
        text.remove_prefix(sequence.size);
    }
    return out;
}

namespace {

// Expects a code point up to 0x10FFFF that is no surrogate; it checks neither, so the caller must.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_surrogate(std::uint32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// The code point of a valid UTF-8 sequence.
std::uint32_t decode(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return lead;
    // Keeps the payload bits of the lead byte: the mask is 1F, 0F or 07 for sequences of two,
    // three or four bytes.
    std::uint32_t c = lead & (0xFFu >> (sequence.size() + 1));
    for (std::size_t i = 1; i < sequence.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3Fu);
    return c;
}

}  // namespace

std::string utf8_from_wide(std::wstring_view text) {
    constexpr std::uint32_t kReplacement = 0xFFFD;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<std::uint32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            c &= 0xFFFFu;
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                const auto low = static_cast<std::uint32_t>(text[i + 1]) & 0xFFFFu;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600.
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        // A surrogate still here had no partner, or came from a 32-bit `wchar_t`, where pairs are
        // not joined.
        if (c > 0x10FFFF || is_surrogate(c)) c = kReplacement;
        append_utf8(out, c);
    }
    return out;
}

std::wstring wide_from_utf8(std::string_view text) {
    std::wstring out;
    // Enough in every case: a sequence of four bytes gives at most two units, a shorter one gives
    // one.
    out.reserve(text.size());
    while (!text.empty()) {
        const auto sequence = front_sequence(text);
        const std::uint32_t c = sequence.valid ? decode(text.substr(0, sequence.size)) : 0xFFFD;
        text.remove_prefix(sequence.size);
        if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            // The reverse of the pairing above: 0x1F600 less 0x10000 is 0xF600, which splits into
            // 0x3D and 0x200, so D83D DE00.
            out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

}  // namespace orvik_core
