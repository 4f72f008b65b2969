#include "nyra/device/birth_certificate.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "nyra/bytes.hpp"

namespace nyra::device {

std::string to_string(const MacAddress& mac) {
    const auto& b = mac.bytes;
    return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", b[0], b[1], b[2], b[3], b[4],
                       b[5]);
}

std::expected<BirthCertificate, IoError> BirthCertificate::from_bytes(
    std::span<const std::uint8_t> bytes) {
    using namespace birth_certificate;
    if (bytes.size() < kMinimumHeader)
        return std::unexpected(IoError::unexpected_eof("failed to fill whole buffer"));
    // Without all six MAC bytes the record is incomplete; refuse it rather than reading on.
    if (bytes.size() < kSize)
        return std::unexpected(IoError::unexpected_eof(fmt::format(
            "birth certificate of {} bytes has no room for the MAC address, {} bytes needed",
            bytes.size(), kSize)));

    nyra::bytes::Reader r(bytes);
    const auto build = r.u16_le();
    const auto timestamp = r.f64_le();
    const auto mac = r.take<6>();
    if (!build || !timestamp || !mac)  // cannot happen after the size check
        return std::unexpected(IoError::unexpected_eof("failed to fill whole buffer"));

    BirthCertificate c;
    c.build = *build;
    c.timestamp_secs = *timestamp;
    MacAddress address;
    std::ranges::copy(*mac, address.bytes.begin());
    c.mac_address = address;
    return c;
}

std::int64_t BirthCertificate::unix_seconds() const {
    using Limits = std::numeric_limits<std::int64_t>;
    // 2^63 is exact as a double; every double below it (and at or above -2^63) truncates into
    // the signed 64-bit range.
    constexpr double kTwoPow63 = 9223372036854775808.0;
    std::int64_t secs = 0;
    if (std::isnan(timestamp_secs))
        secs = 0;
    else if (timestamp_secs >= kTwoPow63)
        secs = Limits::max();
    else if (timestamp_secs < -kTwoPow63)
        secs = Limits::min();
    else
        secs = static_cast<std::int64_t>(timestamp_secs);
    if (secs > Limits::max() - birth_certificate::kEpochUnixSeconds) return Limits::max();
    return secs + birth_certificate::kEpochUnixSeconds;
}

std::string BirthCertificate::utc_date() const {
    // Civil date from a day count (proleptic Gregorian calendar), valid for the whole signed
    // 64-bit range of seconds, which std::chrono's year type is not.
    const std::int64_t secs = unix_seconds();
    constexpr std::int64_t kDay = 86400;
    std::int64_t days = secs / kDay;
    std::int64_t rem = secs % kDay;
    if (rem < 0) {
        rem += kDay;
        days -= 1;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", year, month, day, rem / 3600,
                       rem / 60 % 60, rem % 60);
}

namespace {
// A double the way debug forms show it: shortest round-trip digits, with ".0" on whole numbers
// so that it still reads as a floating-point value.
std::string debug_double(double v) {
    std::string s = fmt::format("{}", v);
    if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}
}  // namespace

std::string to_string(const BirthCertificate& c) {
    return fmt::format("build {}, {}, MAC {}", c.build, c.utc_date(),
                       c.mac_address ? to_string(*c.mac_address) : "none");
}

std::string debug(const BirthCertificate& c) {
    return fmt::format("BirthCertificate {{ build: {}, timestamp_secs: {}, mac_address: {} }}",
                       c.build, debug_double(c.timestamp_secs),
                       c.mac_address ? fmt::format("Some({})", to_string(*c.mac_address)) : "None");
}

}  // namespace nyra::device
