#pragma once
// The tests' own reading of a unit's identity from its bytes on the wire: the 64-byte USB-C
// report 0xE0 and the 56-byte DDC block. The offsets are written out here rather than taken
// from the station's decoders, so a layout mistake the station and the bench share still fails.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <nyra/device/info.hpp>

namespace nyra_sim_tests {

inline std::uint64_t little_endian(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
    return v;
}

inline nyra::device::ActiveImage image_of(std::uint8_t byte) {
    using nyra::device::ActiveImage;
    switch (byte) {
        case 0:
            return ActiveImage::Bootloader;
        case 1:
            return ActiveImage::Image1;
        case 2:
            return ActiveImage::Image2;
        default:
            return ActiveImage::Invalid;
    }
}

/// Build low, build high, revision, major · 16 + minor.
inline nyra::device::FirmwareVersion packed_version(std::span<const std::uint8_t> b,
                                                    std::size_t at) {
    return {static_cast<std::uint8_t>(b[at + 3] >> 4), static_cast<std::uint8_t>(b[at + 3] & 0x0F),
            b[at + 2], static_cast<std::uint32_t>(little_endian(b, at, 2)), 0};
}

/// Hash (u32), major, minor, revision, build (u32).
inline nyra::device::FirmwareVersion eleven_byte_version(std::span<const std::uint8_t> b,
                                                         std::size_t at) {
    return {b[at + 4], b[at + 5], b[at + 6],
            static_cast<std::uint32_t>(little_endian(b, at + 7, 4)),
            static_cast<std::uint32_t>(little_endian(b, at, 4))};
}

/// A USB-C unit's identity report, its report ID included.
inline std::optional<nyra::device::DeviceInfo> usbc_identity_of(
    std::span<const std::uint8_t> report) {
    if (report.size() != 64 || report[0] != 0xE0) return std::nullopt;
    nyra::device::DeviceInfo info;
    info.unit_type = nyra::device::UnitType::Usbc;
    info.active_image = image_of(report[4]);
    info.silicon_id = static_cast<std::uint32_t>(little_endian(report, 8, 4));
    info.bootloader_version = packed_version(report, 12);
    info.fw_version = {packed_version(report, 20), packed_version(report, 28)};
    info.nyra_id = little_endian(report, 44, 8);
    return info;
}

/// A DDC unit's identity block.
inline std::optional<nyra::device::DeviceInfo> ddc_identity_of(
    std::span<const std::uint8_t> block) {
    if (block.size() != 56) return std::nullopt;
    nyra::device::DeviceInfo info;
    info.active_image = image_of(block[0]);
    info.silicon_id = static_cast<std::uint32_t>(little_endian(block, 1, 4));
    info.bootloader_version = eleven_byte_version(block, 5);
    info.fw_version = {eleven_byte_version(block, 16), eleven_byte_version(block, 27)};
    info.nyra_id =
        (nyra::device::u128{little_endian(block, 46, 8)} << 64) | little_endian(block, 38, 8);
    const std::uint8_t type = block[54];
    info.unit_type = type >= 1 && type <= 3 ? static_cast<nyra::device::UnitType>(type)
                                            : nyra::device::UnitType::Unknown;
    return info;
}

}  // namespace nyra_sim_tests
