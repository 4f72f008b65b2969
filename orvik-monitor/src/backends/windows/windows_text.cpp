/*
 * Converts UTF-16 to UTF-8 strictly and formats result codes. utf8_from_utf16 joins surrogate
 * pairs into code points and append_utf8 writes each as one to four bytes; a lone surrogate
 * refuses the whole text instead of being replaced.
 */
#include "windows_text.hpp"

#include <fmt/format.h>

namespace orvik_monitor::windows {

namespace {

// Expects a code point up to 0x10FFFF that is no surrogate, which the caller ensures. U+00E9 takes
// the second branch and becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_high_surrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::optional<std::string> utf8_from_utf16(std::u16string_view units) {
    // Without a NUL, find gives npos and substr keeps the whole view.
    units = units.substr(0, units.find(u'\0'));
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (is_high_surrogate(u)) {
            if (i + 1 >= units.size() || !is_low_surrogate(units[i + 1])) return std::nullopt;
            // Consumes the second unit of the pair. D83D DE00 gives 0x10000 + 0xF400 + 0x200,
            // which is U+1F600.
            const char16_t low = units[++i];
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                 (static_cast<char32_t>(low) - 0xDC00));
        } else if (is_low_surrogate(u)) {
            return std::nullopt;
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::string code_text(std::uint32_t code) {
    // The width of 10 includes the "0x", so 5 becomes "0x00000005".
    return fmt::format("{:#010x}", code);
}

}  // namespace orvik_monitor::windows
