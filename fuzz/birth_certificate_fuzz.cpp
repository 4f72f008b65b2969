// libFuzzer target for BirthCertificate::from_bytes and the certificate's derived forms (Unix
// seconds, UTC date, display and debug forms), built by scripts/fuzz. Every double the
// timestamp bytes can hold reaches the date arithmetic, where UndefinedBehaviorSanitizer
// watches for overflow.
//
// Besides sanitizer findings, the target aborts when a result contradicts its input: fewer
// than 16 bytes are refused, and an accepted certificate holds exactly the bytes of its fields.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "nyra/device/birth_certificate.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nyra::device;
    const auto decoded = BirthCertificate::from_bytes(std::span<const std::uint8_t>(data, size));
    if (size < birth_certificate::kSize) {
        check(!decoded.has_value());
        check(decoded.error().kind == nyra::IoError::Kind::UnexpectedEof);
        check((decoded.error().message == "failed to fill whole buffer") ==
              (size < birth_certificate::kMinimumHeader));
        return 0;
    }
    check(decoded.has_value());
    const BirthCertificate& c = *decoded;
    check(c.build == static_cast<std::uint16_t>(data[0] | (data[1] << 8)));
    check(std::memcmp(&c.timestamp_secs, data + birth_certificate::kTimestamp, 8) == 0);
    check(c.mac_address.has_value());
    check(std::memcmp(c.mac_address->bytes.data(), data + birth_certificate::kMacAddress, 6) == 0);

    const std::int64_t secs = c.unix_seconds();
    if (c.timestamp_secs >= 0.0 && c.timestamp_secs < 1e15) {
        check(secs - birth_certificate::kEpochUnixSeconds ==
              static_cast<std::int64_t>(c.timestamp_secs));
    }
    const std::string date = c.utc_date();
    check(date.size() >= 23 && date.ends_with(" UTC"));
    check(!to_string(c).empty() && !debug(c).empty());
    return 0;
}
