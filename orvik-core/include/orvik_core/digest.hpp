#pragma once
// Message digests, HMAC and random bytes from the platform's crypto library (libcrypto on Linux,
// CNG on Windows), and the Base64 text the services expect digests in.
//
//   auto md5 = orvik_core::md5(body);                      // 16 bytes
//   auto mac = orvik_core::hmac_sha256(secret, canonical); // 32 bytes
//   std::string text = orvik_core::base64(*mac);
//
// All calls are one-shot, keep no state the caller sees and may be made from any thread at once.
// They block only on the crypto library (and, for random bytes, on the system's generator, which
// is seeded once the system has started).

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orvik_core {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha256Digest = std::array<std::uint8_t, 32>;

/// The crypto library refused or failed an operation (MD5 turned off by a FIPS policy, no
/// random source, an input too large for it).
struct CryptoError {
    enum class Kind { Md5, Sha256, HmacSha256, RandomBytes };
    Kind kind = Kind::Md5;
    std::string reason;  // the library's own words, or what was too large

    friend bool operator==(const CryptoError&, const CryptoError&) = default;
};
/// "cannot compute an MD5 digest: <reason>", "cannot compute a SHA-256 digest: <reason>",
/// "cannot compute an HMAC-SHA256: <reason>", "cannot read random bytes: <reason>".
std::string to_string(const CryptoError& e);
/// Md5("<reason>"), Sha256(...), HmacSha256(...), RandomBytes(...).
std::string debug(const CryptoError& e);

/// MD5 of `data`'s bytes.
std::expected<Md5Digest, CryptoError> md5(std::string_view data);
/// SHA-256 of `data`'s bytes.
std::expected<Sha256Digest, CryptoError> sha256(std::string_view data);
/// HMAC with SHA-256 keyed with `key` byte for byte (any length, empty included; keys longer
/// than the hash's 64-byte block are hashed first, as HMAC prescribes) over `data`.
std::expected<Sha256Digest, CryptoError> hmac_sha256(std::string_view key, std::string_view data);

/// Fills `out` with bytes from the system's cryptographically secure generator. Nothing is
/// filled in part: on failure the caller must not use `out`.
std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out);

/// Base64 in the standard alphabet (A-Z a-z 0-9 + /) with '=' padding and no line breaks.
std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace orvik_core
