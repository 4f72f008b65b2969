#pragma once
// Loopback hosts, the only ones that may be reached over plain http.

#include <string_view>

namespace orvik_http {

/// "localhost", "[::1]" or a dotted IPv4 address in 127.0.0.0/8, as written in a URL.
bool is_loopback_host(std::string_view host);

}  // namespace orvik_http
