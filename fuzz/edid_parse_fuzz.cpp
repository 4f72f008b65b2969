// libFuzzer target for the EDID parser. Built by hand with clang (see edid/README.md): it links
// the parser core, which the public edid::parse wraps with logging.
//
// Besides not crashing and not reading outside the input (AddressSanitizer), every result must
// hang together: a refusal only for inputs that really lack a block or the header, and the
// fields of an accepted EDID taken from the bytes that carry them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "parse_core.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

constexpr std::uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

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
    check(!parsed.monitor_name || parsed.monitor_name->size() <= 13);
    check(!parsed.serial_text || parsed.serial_text->size() <= 13);
    const std::size_t whole_blocks = size / edid::kBlockSize;
    for (const auto& n : parsed.nonconformities) {
        check(n.block <= parsed.extension_count);
        if (n.problem == edid::Problem::MissingExtensions) check(n.block == whole_blocks);
    }
    const double refresh = parsed.preferred_timing.refresh_hz();
    check(refresh >= 0.0);
    return 0;
}
