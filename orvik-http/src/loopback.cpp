/*
 * Judges a host by its spelling alone, with no name lookup: the name in any letter case, the
 * bracketed IPv6 form, or four decimal parts led by 127.
 */
#include "orvik_http/loopback.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace orvik_http {
namespace {

bool octet(std::string_view text, unsigned& value) {
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Parsing stops at the first non-digit, so "1x" leaves ptr short of the end and is refused.
    return !text.empty() && ec == std::errc{} && ptr == end && value <= 255 &&
           std::isdigit(static_cast<unsigned char>(text.front())) != 0;
}

bool is_127_address(std::string_view host) {
    for (int part = 0; part < 4; ++part) {
        const auto dot = host.find('.');
        // A dot must follow parts 0 to 2 but not part 3: "127.1" fails at part 1.
        if ((part < 3) != (dot != std::string_view::npos)) return false;
        unsigned value = 0;
        if (!octet(host.substr(0, dot), value) || (part == 0 && value != 127)) return false;
        if (part < 3) host.remove_prefix(dot + 1);
    }
    return true;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    const bool localhost = std::ranges::equal(
        host, std::string_view("localhost"),
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    return localhost || host == "[::1]" || is_127_address(host);
}

}  // namespace orvik_http
