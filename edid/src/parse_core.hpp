#pragma once
// The parser proper, without <expected> and without logging, so that the fuzz target can build
// it with a compiler whose standard library lacks std::expected. edid::parse wraps it.

#include <cstdint>
#include <optional>
#include <span>

#include "edid/edid.hpp"

namespace edid::detail {

/// Fills `out` from `bytes` as edid::parse describes; returns why the bytes cannot be parsed
/// (TooShort or BadHeader), or none. `out` is only written on success.
std::optional<ParseError> parse_into(std::span<const std::uint8_t> bytes, Edid& out);

}  // namespace edid::detail
