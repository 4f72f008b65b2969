#pragma once
// The four numbers a firmware file carries: in its name, in a container's header or in a plain
// file's image 1.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nyra::firmware {

/// (major, minor, revision, build). Orders as the numbers do, major first. A container stores
/// the revision in 16 bits; names and plain images hold at most 255.
struct ImageVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint16_t revision = 0;
    std::uint32_t build = 0;

    friend auto operator<=>(const ImageVersion&, const ImageVersion&) = default;
};

/// "(1, 4, 2, 187)".
std::string debug(const ImageVersion& v);

/// Version text of a file name ("1_4_2_187"): split at "_", the first three parts must each be
/// a decimal number 0..255 (else none); a fourth part that is a decimal u32 is the build, a
/// missing or unreadable one gives build 0; parts after the fourth are ignored.
std::optional<ImageVersion> parse_version_text(std::string_view text);

}  // namespace nyra::firmware
