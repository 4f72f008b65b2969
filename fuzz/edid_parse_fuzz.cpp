// libFuzzer target for the EDID parser. Built by hand with clang (see edid/README.md): it links
// the parser core, which the public edid::parse wraps with logging.
//
// Besides not crashing and not reading outside the input (AddressSanitizer), every result must
// hang together: a refusal only for inputs that really lack a block or the header, and the
// fields of an accepted EDID taken from the bytes that carry them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "orvik_core/utf8.hpp"
#include "parse_core.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

constexpr std::uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// A descriptor text: valid UTF-8 of at most 13 characters (each of the 13 bytes is kept or
// becomes one U+FFFD).
bool descriptor_text(const std::optional<std::string>& text) {
    if (!text) return true;
    const auto characters = std::ranges::count_if(
        *text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    return orvik_core::is_valid_utf8(*text) && characters <= 13;
}

bool has_header(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < sizeof kHeader; ++i) {
        if (bytes[i] != kHeader[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    edid::Edid parsed;
    const auto error = edid::detail::parse_into(bytes, parsed);

    if (size < edid::kBlockSize) {
        check(error == edid::ParseError::TooShort);
        return 0;
    }
    if (!has_header(bytes)) {
        check(error == edid::ParseError::BadHeader);
        return 0;
    }
    check(!error.has_value());
    check(parsed.vendor.vendor_id.size() == 3);
    check(parsed.extension_count == bytes[126]);
    check(parsed.version == bytes[18]);
    check(descriptor_text(parsed.monitor_name));
    check(descriptor_text(parsed.serial_text));
    const std::size_t whole_blocks = size / edid::kBlockSize;
    for (const auto& n : parsed.nonconformities) {
        check(n.block <= parsed.extension_count);
        if (n.problem == edid::Problem::MissingExtensions) check(n.block == whole_blocks);
    }
    const double refresh = parsed.preferred_timing.refresh_hz();
    check(refresh >= 0.0);
    return 0;
}
