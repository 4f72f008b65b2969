#pragma once
// Reading EDIDs that come from outside: a monitor's EDID as the host reports it, or an image the
// builder made.

#include <cstdint>
#include <expected>
#include <span>

#include "edid/edid.hpp"

namespace edid {

/// Reads `bytes` as an EDID: a base block, then the extension blocks it announces. Refuses
/// fewer than 128 bytes (TooShort) and a wrong header (BadHeader); every other fault (wrong
/// checksums, announced extensions that are missing, a bad manufacturer ID, a version other
/// than 1) is listed in the result's `nonconformities` and parsing goes on. Bytes after the
/// announced blocks are ignored. Never reads outside `bytes`. Logs refusals and nonconformities
/// at debug level (target "edid"); thread-safe.
std::expected<Edid, ParseError> parse(std::span<const std::uint8_t> bytes);

/// As `parse`, but also refuses an EDID whose base-block checksum is wrong (BadChecksum). This
/// is the acceptance rule of the station's screen checks: at least 128 bytes, the header and a
/// right checksum.
std::expected<Edid, ParseError> parse_checked(std::span<const std::uint8_t> bytes);

}  // namespace edid
