/*
 * Decodes the base block into an Edid and checks the extension blocks it announces. A missing
 * block 0 or a wrong header ends the parse at once; problems found after that are appended to
 * nonconformities and decoding goes on.
 */
#include "parse_core.hpp"

#include <algorithm>
#include <utility>

#include "layout.hpp"

namespace edid::detail {

namespace {

using namespace layout;

// Three letters share one big-endian 16-bit word, A as 1 to Z as 26: 0x6972 splits into 26, 11 and
// 18, which gives "ZKR".
VendorInfo decode_vendor(Block block, std::vector<Nonconformity>& problems) {
    const std::uint16_t packed = u16_be<kManufacturerId>(block);
    bool letters_ok = (packed & kManufacturerReservedBit) == 0;
    // A code outside 1 to 26 leaves its '?' in place, so the ID keeps three characters. However
    // many letters are bad, one problem is recorded.
    std::string id(3, '?');
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto shift = static_cast<unsigned>(kLetterBits * (id.size() - 1 - i));
        const unsigned code = (packed >> shift) & kLetterMask;
        if (code >= 1 && code <= 26) {
            id[i] = static_cast<char>('A' + code - 1);
        } else {
            letters_ok = false;
        }
    }
    if (!letters_ok) problems.push_back({Problem::InvalidManufacturerId, 0});

    VendorInfo v;
    v.vendor_id = std::move(id);
    v.product_id = u16_le<kProductCode>(block);
    v.serial = u32_le<kSerial>(block);
    v.week = u8<kWeek>(block);
    v.year = static_cast<std::uint16_t>(kYearBase + u8<kYear>(block));
    return v;
}

// For name and serial text the first matching slot wins; later ones are ignored.
void read_descriptors(Block block, Edid& edid) {
    const auto slots = descriptors(block);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const auto kind = kind_of(slots[i]);
        // Only descriptor 0 holds the preferred timing; a timing further down is an alternative.
        if (i == 0 && kind == DescriptorKind::DetailedTiming) {
            edid.preferred_timing = decode_timing(slots[i]);
        } else if (kind == DescriptorKind::MonitorName && !edid.monitor_name) {
            edid.monitor_name = descriptor_text(slots[i]);
        } else if (kind == DescriptorKind::SerialText && !edid.serial_text) {
            edid.serial_text = descriptor_text(slots[i]);
        }
    }
}

}  // namespace

std::optional<ParseError> parse_into(std::span<const std::uint8_t> bytes, Edid& out) {
    const BlockReader reader(bytes);
    const auto base = reader.block(0);
    if (!base) return ParseError::TooShort;
    if (!std::ranges::equal(base->subspan<kHeader, kHeaderBytes.size()>(), kHeaderBytes)) {
        return ParseError::BadHeader;
    }

    // Moving a new Edid into out replaces whatever it held, so old nonconformities cannot linger
    // there.
    Edid edid;
    if (!checksum_ok(*base)) edid.nonconformities.push_back({Problem::BadChecksum, 0});
    edid.vendor = decode_vendor(*base, edid.nonconformities);
    edid.version = u8<kVersion>(*base);
    edid.revision = u8<kRevision>(*base);
    if (edid.version != 1) edid.nonconformities.push_back({Problem::UnsupportedVersion, 0});
    edid.image_width_cm = u8<kImageWidthCm>(*base);
    edid.image_height_cm = u8<kImageHeightCm>(*base);
    read_descriptors(*base, edid);

    edid.extension_count = u8<kExtensionCount>(*base);
    // Block 0 is the base, so extensions count from 1. With three announced and only block 1
    // present, index 2 is recorded and the loop stops: one entry stands for all that are missing.
    for (std::size_t index = 1; index <= edid.extension_count; ++index) {
        const auto extension = reader.block(index);
        if (!extension) {
            edid.nonconformities.push_back({Problem::MissingExtensions, index});
            break;
        }
        if (!checksum_ok(*extension)) {
            edid.nonconformities.push_back({Problem::BadChecksum, index});
        }
    }

    out = std::move(edid);
    return std::nullopt;
}

}  // namespace edid::detail
