#include "orvik_core/loggable_text.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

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

// How a JSON text writes `c` inside a string: `slash` also escapes "/", which some services'
// JSON writers do.
void append_json_escaped(std::string& out, char c, bool slash) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '/':
            out += slash ? "\\/" : "/";
            return;
        default:
            break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04x", byte);
        out += hex;
        return;
    }
    out += c;
}

// Every form the secrets take in a text, longest first, without repeats.
std::vector<std::string> secret_forms(std::span<const std::string_view> secrets) {
    std::vector<std::string> forms;
    for (const auto secret : secrets) {
        if (secret.empty()) continue;
        std::string json;
        std::string json_slash;
        for (const char c : secret) {
            append_json_escaped(json, c, false);
            append_json_escaped(json_slash, c, true);
        }
        forms.emplace_back(secret);
        forms.push_back(std::move(json));
        forms.push_back(std::move(json_slash));
    }
    std::ranges::sort(forms, [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    const auto repeats = std::ranges::unique(forms);
    forms.erase(repeats.begin(), repeats.end());
    return forms;
}

}  // namespace

std::string redact(std::string_view text, std::span<const std::string_view> secrets) {
    const auto forms = secret_forms(secrets);
    if (forms.empty()) return std::string(text);
    // A form found at `rest`'s start, whole, or cut off by the text's end after its head.
    const auto found = [&](std::string_view rest) {
        return std::ranges::find_if(forms, [&](std::string_view form) {
            if (rest.size() < form.size())
                return rest.size() >= kRedactedHeadBytes && form.starts_with(rest);
            return rest.starts_with(form);
        });
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto rest = text.substr(at);
        const auto form = found(rest);
        if (form == forms.end()) {
            out += text[at++];
            continue;
        }
        out += kRedacted;
        at += std::min(form->size(), rest.size());
    }
    return out;
}

std::string loggable_text(std::string_view text, std::span<const std::string_view> secrets,
                          std::size_t max_bytes) {
    return redact(loggable_text(redact(text, secrets), max_bytes), secrets);
}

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
