#include "nyra/firmware/version.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace nyra::firmware {
namespace {

// A whole decimal number no larger than `max`; no sign, no blanks, nothing after the digits.
std::optional<std::uint32_t> decimal(std::string_view text, std::uint32_t max) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value > max) return std::nullopt;
    return value;
}

}  // namespace

std::string debug(const ImageVersion& v) {
    return fmt::format("({}, {}, {}, {})", v.major, v.minor, v.revision, v.build);
}

std::optional<ImageVersion> parse_version_text(std::string_view text) {
    std::array<std::uint32_t, 3> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const auto sep = text.find('_');
        const auto part = decimal(text.substr(0, sep), 255);
        if (!part) return std::nullopt;
        numbers[i] = *part;
        if (sep == std::string_view::npos) {
            if (i + 1 < numbers.size()) return std::nullopt;  // fewer than three parts
            text = {};                                        // no build given
        } else {
            text.remove_prefix(sep + 1);
        }
    }
    ImageVersion v;
    v.major = static_cast<std::uint8_t>(numbers[0]);
    v.minor = static_cast<std::uint8_t>(numbers[1]);
    v.revision = static_cast<std::uint16_t>(numbers[2]);
    // Only the fourth part counts; anything from a fifth "_" on is ignored.
    const auto build =
        decimal(text.substr(0, text.find('_')), std::numeric_limits<std::uint32_t>::max());
    v.build = build.value_or(0);
    return v;
}

}  // namespace nyra::firmware
