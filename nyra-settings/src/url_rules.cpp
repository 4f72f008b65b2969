#include "url_rules.hpp"

#include "orvik_http/loopback.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace nyra::settings {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

std::optional<unsigned> decimal(std::string_view text, unsigned max) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value > max) return std::nullopt;
    return value;
}

}  // namespace

std::expected<std::string, std::string> normalise_base_url(std::string_view url) {
    if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) <= 0x20; }))
        return std::unexpected(std::string("a base URL must not contain blanks"));

    bool secure = false;
    std::string_view rest;
    if (url.size() >= 8 && iequals(url.substr(0, 8), "https://")) {
        secure = true;
        rest = url.substr(8);
    } else if (url.size() >= 7 && iequals(url.substr(0, 7), "http://")) {
        rest = url.substr(7);
    } else {
        return std::unexpected(std::string("a base URL must start with https://"));
    }
    if (rest.find_first_of("?#") != std::string_view::npos)
        return std::unexpected(std::string("a base URL must not have a query or a fragment"));

    const auto authority = rest.substr(0, rest.find('/'));
    if (authority.find('@') != std::string_view::npos)
        return std::unexpected(std::string("a base URL must not carry user information"));

    std::string_view host = authority;
    std::optional<std::string_view> port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::unexpected(std::string("a base URL has an unclosed IPv6 address"));
        host = authority.substr(0, close + 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return std::unexpected(std::string("a base URL has a malformed host"));
        if (!after.empty()) port = after.substr(1);
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || host == "[]")
        return std::unexpected(std::string("a base URL must name a host"));
    if (port) {
        const auto number = decimal(*port, 65535);
        if (!number || *number == 0)
            return std::unexpected(std::string("a base URL has an invalid port"));
    }
    if (!secure && !orvik_http::is_loopback_host(host))
        return std::unexpected(
            std::string("a base URL must start with https:// (http:// is allowed only for "
                        "127.x.x.x, localhost and [::1])"));

    std::string out(url);
    if (out.ends_with('/')) out.pop_back();
    if (out.ends_with('/'))
        return std::unexpected(std::string("a base URL must not end with more than one slash"));
    return out;
}

}  // namespace nyra::settings
