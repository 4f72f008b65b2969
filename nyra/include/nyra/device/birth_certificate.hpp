#pragma once
// The birth certificate a unit receives at manufacture, kept in factory slot Birth: 16 bytes,
// little-endian: build (u16), timestamp_secs (IEEE 754 double, seconds since
// 2001-01-01 00:00:00 UTC), MAC address (six bytes in order). Bytes after the 16th are ignored.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "nyra/io_error.hpp"

namespace nyra::device {

struct MacAddress {
    std::array<std::uint8_t, 6> bytes{};

    friend bool operator==(const MacAddress&, const MacAddress&) = default;
};
/// "02:11:22:33:44:55" (upper-case hexadecimal).
std::string to_string(const MacAddress& mac);

namespace birth_certificate {
inline constexpr std::size_t kBuild = 0;        // u16, little-endian
inline constexpr std::size_t kTimestamp = 2;    // f64, little-endian
inline constexpr std::size_t kMacAddress = 10;  // 6 bytes
inline constexpr std::size_t kSize = 16;
/// Without the build and the timestamp the record is short of a whole read.
inline constexpr std::size_t kMinimumHeader = 10;
/// Unix time of 2001-01-01 00:00:00 UTC, the certificate's epoch.
inline constexpr std::int64_t kEpochUnixSeconds = 978307200;
}  // namespace birth_certificate

struct BirthCertificate {
    std::uint16_t build = 0;
    double timestamp_secs = 0.0;
    std::optional<MacAddress> mac_address;  // always present once decoded

    /// Decodes the first 16 bytes. Fewer than 10 bytes: IoError UnexpectedEof "failed to fill
    /// whole buffer". 10 to 15 bytes hold no whole MAC address and are refused with UnexpectedEof
    /// "birth certificate of {n} bytes has no room for the MAC address, 16 bytes needed".
    static std::expected<BirthCertificate, IoError> from_bytes(std::span<const std::uint8_t> bytes);

    /// Unix seconds of timestamp_secs: truncated toward zero, saturated at the ends of the
    /// signed 64-bit range, NaN counted as 0, then shifted by the epoch (saturating).
    std::int64_t unix_seconds() const;
    /// The UTC date and time of unix_seconds(): "2001-01-02 00:00:00 UTC".
    std::string utc_date() const;

    friend bool operator==(const BirthCertificate&, const BirthCertificate&) = default;
};

/// Display form: "build 42, 2001-01-02 00:00:00 UTC, MAC 02:11:22:33:44:55".
std::string to_string(const BirthCertificate& c);
/// Debug form: "BirthCertificate { build: 42, timestamp_secs: 86400.0, mac_address:
/// Some(02:11:22:33:44:55) }".
std::string debug(const BirthCertificate& c);

}  // namespace nyra::device
