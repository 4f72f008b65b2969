#include "orvik_core/utf8.hpp"

#include <cstddef>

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
        if (b < low || b > high) return {taken, false};
        low = 0x80;
        high = 0xBF;
    }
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

}  // namespace orvik_core
