/*
 * Wraps detail::parse_into in std::expected and logs the outcome at debug level; a stricter
 * variant turns a wrong checksum in block 0 from a recorded nonconformity into an error.
 */
#include "edid/parse.hpp"

#include <algorithm>

#include "orvik_logger/logger.hpp"
#include "parse_core.hpp"

namespace edid {

namespace {
inline constexpr std::string_view kLogTarget = "edid";
}

std::expected<Edid, ParseError> parse(std::span<const std::uint8_t> bytes) {
    Edid edid;
    if (const auto error = detail::parse_into(bytes, edid)) {
        ORVIK_DEBUG(kLogTarget, "Cannot parse EDID of {} bytes: {}", bytes.size(), debug(*error));
        return std::unexpected(*error);
    }
    for (const auto& n : edid.nonconformities) {
        ORVIK_DEBUG(kLogTarget, "EDID does not conform: {}", to_string(n));
    }
    return edid;
}

std::expected<Edid, ParseError> parse_checked(std::span<const std::uint8_t> bytes) {
    auto edid = parse(bytes);
    if (!edid) return edid;
    // Only block 0 counts: a bad checksum in extension block 1, say, stays in the list and the
    // Edid is still returned.
    const bool base_checksum_wrong = std::ranges::any_of(edid->nonconformities, [](const auto& n) {
        return n.problem == Problem::BadChecksum && n.block == 0;
    });
    if (base_checksum_wrong) return std::unexpected(ParseError::BadChecksum);
    return edid;
}

}  // namespace edid
