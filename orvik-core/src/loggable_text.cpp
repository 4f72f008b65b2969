#include "orvik_core/loggable_text.hpp"

#include <cstdio>

#include "orvik_core/utf8.hpp"

namespace orvik_core {
namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

void append_escaped(std::string& out, unsigned code) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", code);
    out += hex;
}

}  // namespace

std::string loggable_text(std::string_view text, std::size_t max_bytes) {
    std::string_view shown = text.substr(0, max_bytes);
    if (shown.size() < text.size()) {
        // Move the cut back to the start of the character it falls into. A character has at
        // most three continuation bytes: a longer run is broken text and is cut where it is.
        std::size_t cut = shown.size();
        for (int back = 0; back < 3 && cut > 0 && is_continuation(text[cut]); ++back) --cut;
        if (!is_continuation(text[cut])) shown = text.substr(0, cut);
    }
    const std::string valid = valid_utf8(shown);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto byte = static_cast<unsigned char>(valid[i]);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            append_escaped(out, byte);
        } else if (byte == 0xC2 && i + 1 < valid.size() &&
                   static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            // U+0080..U+009F: C1 controls, among them the one-character CSI of some terminals.
            append_escaped(out, static_cast<unsigned char>(valid[i + 1]));
            ++i;
        } else {
            out += valid[i];
        }
    }
    if (shown.size() < text.size()) out += "... (" + std::to_string(text.size()) + " bytes in all)";
    return out;
}

}  // namespace orvik_core
