#pragma once
// Helpers the bench's services share.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nyra::sim::services {

/// Log target of the bench's services.
inline constexpr std::string_view kServicesLogTarget = "nyra::sim::services";

/// Standard Base64 with padding.
std::string base64(std::span<const unsigned char> bytes);

/// The host's UTC time in seconds since 1970.
std::int64_t utc_now();

}  // namespace nyra::sim::services
