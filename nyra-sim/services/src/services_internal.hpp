#pragma once
// Helpers the bench's services share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::sim::services {

/// Log target of the bench's services.
inline constexpr std::string_view kServicesLogTarget = "nyra::sim::services";

/// Standard Base64 with padding.
std::string base64(std::span<const unsigned char> bytes);

/// Equal texts, compared in a time that does not depend on where they differ.
bool same_text(std::string_view a, std::string_view b);

// The digests the validation service checks and the random credentials, computed by the
// platform's own cryptography (backends/<platform>/bench_crypto_*.cpp: libcrypto on Linux, CNG
// on Windows), never by the station's signing code. None when the library fails.

/// Base64 of the MD5 digest of `body` (the Content-MD5 header's form).
std::optional<std::string> md5_base64(std::string_view body);

/// Base64 of HMAC-SHA256(key, text).
std::optional<std::string> hmac_sha256_base64(std::string_view key, std::string_view text);

/// `count` bytes from the platform's cryptographic generator.
std::optional<std::vector<unsigned char>> random_bytes(std::size_t count);

/// The host's UTC time in seconds since 1970.
std::int64_t utc_now();

}  // namespace nyra::sim::services
