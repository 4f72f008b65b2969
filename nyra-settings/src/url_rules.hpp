#pragma once
// The rules for service base URLs.

#include <expected>
#include <string>
#include <string_view>

namespace nyra::settings {

/// Checks a base URL and returns it without its trailing slash. It must be "https://", or
/// "http://" with a loopback host; have a host and at most a numeric port; carry no user
/// information, query or fragment (paths are appended to it); and contain no blanks. The error
/// says which rule is broken and never repeats the URL.
std::expected<std::string, std::string> normalise_base_url(std::string_view url);

}  // namespace nyra::settings
