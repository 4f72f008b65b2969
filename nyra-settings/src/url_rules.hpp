#pragma once
// The rules for service base URLs.

#include <expected>
#include <string>
#include <string_view>

namespace nyra::settings {

/// Whether `host` (as written in a URL's authority, without port) is a loopback address:
/// "localhost", "[::1]" or a dotted IPv4 address in 127.0.0.0/8.
bool is_loopback_host(std::string_view host);

/// Checks a base URL and returns it without its trailing slash. It must be "https://", or
/// "http://" with a loopback host; have a host and at most a numeric port; carry no user
/// information, query or fragment (paths are appended to it); and contain no blanks. The error
/// says which rule is broken and never repeats the URL.
std::expected<std::string, std::string> normalise_base_url(std::string_view url);

}  // namespace nyra::settings
