// MCCS capabilities string parser: "(key(value)key(value)...)" where cmds and vcp hold hex codes
// and a vcp code may carry a parenthesised list of its allowed values.

#include <cctype>
#include <string>

#include <fmt/format.h>

#include "orvik_core/hex.hpp"
#include "orvik_monitor/ddc.hpp"

namespace orvik_monitor {

namespace {

DdcError invalid(std::string detail) {
    return DdcError{DdcError::Kind::InvalidCapabilities, 0, 0, std::move(detail)};
}

bool is_space(char c) {
    // The cast matters because a negative char passed to the ctype functions is undefined
    // behaviour, and display strings may hold bytes above 0x7F.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool is_hex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (is_space(s.front()) || s.front() == '\0')) s.remove_prefix(1);
    while (!s.empty() && (is_space(s.back()) || s.back() == '\0')) s.remove_suffix(1);
    // The result is a view into the caller's text, and spaces or NUL bytes inside it are kept.
    return s;
}

/// Position of the ')' closing the '(' at `open`, or npos.
std::size_t matching_paren(std::string_view s, std::size_t open) {
    // The character at `open` must be '(' so that the depth starts at 1. In "(a(b)c)", opening at
    // 0 returns 6 and opening at 2 returns 4.
    int depth = 0;
    for (std::size_t i = open; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) return i;
    }
    return std::string_view::npos;
}

/// Reads a run of hex digits at `pos` as two-digit codes ("0204" is 02 04).
std::expected<void, DdcError> read_codes(std::string_view s, std::size_t& pos,
                                         std::vector<std::uint8_t>& out) {
    const std::size_t start = pos;
    while (pos < s.size() && is_hex(s[pos])) ++pos;
    const auto run = s.substr(start, pos - start);
    // Every character of the run is a hex digit, so only an odd length can fail.
    const auto codes = orvik_core::decode_hex(run);
    // An odd run such as "020" can't be split into codes without guessing, so it fails. By then
    // `pos` has already moved past the run.
    if (!codes) return std::unexpected(invalid(fmt::format("odd hex code \"{}\"", run)));
    // Codes are appended, so what `out` held before stays in front of them.
    out.insert(out.end(), codes->begin(), codes->end());
    return {};
}

std::expected<std::vector<std::uint8_t>, DdcError> parse_code_list(std::string_view s,
                                                                   std::string_view key) {
    // Spaces between codes are optional: "01 02 0304" gives 01, 02, 03, 04. Empty text gives an
    // empty list, and a parenthesis is an error here, unlike in a vcp list.
    std::vector<std::uint8_t> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (is_space(s[pos])) {
            ++pos;
        } else if (is_hex(s[pos])) {
            if (auto r = read_codes(s, pos, out); !r) return std::unexpected(r.error());
        } else {
            return std::unexpected(
                invalid(fmt::format("unexpected '{}' in {}({})", s[pos], key, s)));
        }
    }
    return out;
}

std::expected<std::vector<VcpCapability>, DdcError> parse_vcp_list(std::string_view s) {
    std::vector<VcpCapability> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (is_space(s[pos])) {
            ++pos;
            continue;
        }
        if (s[pos] == '(') {
            // A value list belongs to the code just before it, so there must already be one to
            // attach it to. A second list after the same code adds to its values.
            if (out.empty()) return std::unexpected(invalid("value list without a vcp code"));
            const std::size_t close = matching_paren(s, pos);
            if (close == std::string_view::npos)
                return std::unexpected(invalid("unbalanced value list in vcp(...)"));
            // Values are hex codes; a nested group inside a value list (some displays describe
            // sub-values that way) is skipped.
            std::string_view inner = s.substr(pos + 1, close - pos - 1);
            // The index runs over the inner text only, and read_codes moves it past each run. For
            // "14(01(02 03)05)" code 14 gets the values 01 and 05.
            std::size_t i = 0;
            while (i < inner.size()) {
                if (is_space(inner[i])) {
                    ++i;
                } else if (inner[i] == '(') {
                    i = matching_paren(inner, i) + 1;  // balanced: the outer group matched
                } else if (is_hex(inner[i])) {
                    if (auto r = read_codes(inner, i, out.back().values); !r)
                        return std::unexpected(r.error());
                } else {
                    return std::unexpected(
                        invalid(fmt::format("unexpected '{}' in values of vcp code {:02X}",
                                            inner[i], out.back().code)));
                }
            }
            pos = close + 1;
            continue;
        }
        if (!is_hex(s[pos]))
            return std::unexpected(invalid(fmt::format("unexpected '{}' in vcp(...)", s[pos])));
        // One run can hold several codes, so it is decoded apart and each code becomes an entry
        // with no values yet. In "0214(05)" the value 05 therefore goes to 14 and not to 02.
        // Repeated codes are kept as separate entries.
        std::vector<std::uint8_t> codes;
        if (auto r = read_codes(s, pos, codes); !r) return std::unexpected(r.error());
        for (std::uint8_t c : codes) out.push_back(VcpCapability{c, {}});
    }
    return out;
}

}  // namespace

std::expected<Capabilities, DdcError> parse_capabilities(std::string_view text) {
    // Trimming comes first because the outer group is removed only if its parentheses are the very
    // first and last characters. "(type(lcd))" becomes "type(lcd)", while in "type(lcd)" the last
    // parenthesis closes a value and stays.
    std::string_view s = trim(text);
    // The whole string is normally one parenthesised group; some displays leave it open.
    if (!s.empty() && s.front() == '(' && matching_paren(s, 0) == s.size() - 1)
        s = s.substr(1, s.size() - 2);

    // Fields whose key doesn't appear keep their defaults, so an empty or blank string gives an
    // empty result and not an error.
    Capabilities caps;
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (is_space(s[pos])) {
            ++pos;
            continue;
        }
        // A key is whatever stands before the next '(', so leftover text with no parenthesis after
        // it fails the whole parse.
        const std::size_t open = s.find('(', pos);
        if (open == std::string_view::npos)
            return std::unexpected(invalid(fmt::format("\"{}\" has no value", s.substr(pos))));
        const std::size_t close = matching_paren(s, open);
        if (close == std::string_view::npos)
            return std::unexpected(invalid(fmt::format("unbalanced parentheses after \"{}\"",
                                                       trim(s.substr(pos, open - pos)))));
        std::string key(trim(s.substr(pos, open - pos)));
        // Keys are compared in lower case, so "VCP" and "vcp" select the same field. Values keep
        // their case.
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string_view value = s.substr(open + 1, close - open - 1);
        // A key that matches no branch is skipped without an error and its value is not checked,
        // which lets displays add their own groups. If a known key appears twice, the later value
        // replaces the earlier one.
        if (key == "prot") {
            caps.protocol = trim(value);
        } else if (key == "type") {
            caps.type = trim(value);
        } else if (key == "model") {
            caps.model = trim(value);
        } else if (key == "mccs_ver") {
            caps.mccs_version = trim(value);
        } else if (key == "cmds") {
            // Unlike the text fields, a malformed code list here or in vcp rejects the whole
            // string, including fields already read.
            auto codes = parse_code_list(value, key);
            if (!codes) return std::unexpected(codes.error());
            caps.commands = std::move(*codes);
        } else if (key == "vcp") {
            auto vcp = parse_vcp_list(value);
            if (!vcp) return std::unexpected(vcp.error());
            caps.vcp = std::move(*vcp);
        }
        // Continues after the matching parenthesis, so groups nested in a value are never taken
        // for keys. In "type(lcd)model(X)" the first group closes at 8 and the next key starts at
        // 9.
        pos = close + 1;
    }
    return caps;
}

}  // namespace orvik_monitor
