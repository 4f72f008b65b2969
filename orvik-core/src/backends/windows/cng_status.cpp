/*
 * Turns the status of a failed CNG call into one line of text, adding a meaning in parentheses
 * when a small table knows the code.
 */
#include "backends/windows/cng_status.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace orvik_core {

std::string cng_status_text(std::string_view call, std::int32_t status) {
    struct Known {
        std::uint32_t status;
        std::string_view meaning;
    };
    static constexpr std::array kKnown{
        Known{0xC0000225u, "the algorithm is not available"},  // STATUS_NOT_FOUND
        Known{0xC00000BBu, "not supported"},                   // STATUS_NOT_SUPPORTED
        Known{0xC000000Du, "invalid parameter"},               // STATUS_INVALID_PARAMETER
        Known{0xC0000008u, "invalid handle"},                  // STATUS_INVALID_HANDLE
        Known{0xC0000017u, "out of memory"},                   // STATUS_NO_MEMORY
        Known{0xC0000023u, "buffer too small"},                // STATUS_BUFFER_TOO_SMALL
    };
    // Failure statuses arrive as negative numbers; the unsigned form matches the table and prints
    // as the familiar hex, so -1073741275 becomes 0xC0000225.
    const auto code = static_cast<std::uint32_t>(status);
    std::string text = fmt::format("{} failed with status 0x{:08X}", call, code);
    const auto* known = std::ranges::find(kKnown, code, &Known::status);
    // A code outside the table ends the search at end(), which must not be dereferenced, so its
    // text stops at the number.
    if (known != kKnown.end()) text += fmt::format(" ({})", known->meaning);
    return text;
}

}  // namespace orvik_core
