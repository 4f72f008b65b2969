#pragma once
// The words for a status a CNG (bcrypt.dll) call returned, kept apart from the calls so that
// tests can give it the statuses Wine never returns.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvik_core {

/// "<call> failed with status 0xC0000225 (the algorithm is not available)": the number always,
/// and the meaning of the statuses CNG documents for digests and random bytes.
std::string cng_status_text(std::string_view call, std::int32_t status);

}  // namespace orvik_core
