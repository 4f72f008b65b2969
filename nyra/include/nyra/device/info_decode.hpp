#pragma once
// Decoders of the identity a unit reports: the 56-byte information block read over DDC/CI, the
// 64-byte HID feature report 0xE0 of USB-C units, and the two firmware-version forms inside
// them. Every decoder logs what it reads at trace level (target "nyra::device::info"). They
// only read the span they are given, never past it. Thread-safe (no shared state).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "nyra/device/error.hpp"
#include "nyra/device/info.hpp"

namespace nyra::device::info {

inline constexpr std::string_view kLogTarget = "nyra::device::info";

/// Packed 4-byte version (USB-C): build = b0 | b1 << 8, revision = b2, major = high nibble of
/// b3, minor = low nibble of b3; no source hash (git_sha1 0).
inline constexpr std::size_t kPackedVersionSize = 4;
/// 11-byte version (DDC): git_sha1 (u32 LE), major, minor, revision, build (u32 LE).
inline constexpr std::size_t kDdcVersionSize = 11;
namespace ddc_version {
inline constexpr std::size_t kGitSha1 = 0;  // u32, little-endian
inline constexpr std::size_t kMajor = 4;
inline constexpr std::size_t kMinor = 5;
inline constexpr std::size_t kRevision = 6;
inline constexpr std::size_t kBuild = 7;  // u32, little-endian
}  // namespace ddc_version

FirmwareVersion firmware_version_from_packed(std::span<const std::uint8_t, kPackedVersionSize> b);
FirmwareVersion firmware_version_from_ddc(std::span<const std::uint8_t, kDdcVersionSize> b);

/// Unit-type byte: 1, 2 and 3 are USB-C, mDP and HDMI; anything else is Unknown.
UnitType unit_type_from_byte(std::uint8_t b);
/// Active-image byte: 0 boot loader, 1 image 1, 2 image 2; anything else is Invalid.
ActiveImage active_image_from_byte(std::uint8_t b);

/// Layout of the DDC information block (DeviceInfoDdcVcp).
namespace ddc_block {
inline constexpr std::size_t kSize = 56;
inline constexpr std::size_t kActiveImage = 0;
inline constexpr std::size_t kSiliconId = 1;          // u32, little-endian
inline constexpr std::size_t kBootloaderVersion = 5;  // 11-byte version
inline constexpr std::size_t kFwVersion0 = 16;        // 11-byte version, image 1
inline constexpr std::size_t kFwVersion1 = 27;        // 11-byte version, image 2
inline constexpr std::size_t kNyraId = 38;            // u128, little-endian
inline constexpr std::size_t kUnitType = 54;
// Byte 55 is not used.
}  // namespace ddc_block

/// Layout of HID feature report 0xE0, offsets counted from the report-ID byte.
namespace usbc_report {
inline constexpr std::size_t kSize = 64;
inline constexpr std::uint8_t kReportId = 0xE0;
inline constexpr std::size_t kActiveImage = 4;
inline constexpr std::size_t kSiliconId = 8;           // u32, little-endian
inline constexpr std::size_t kBootloaderVersion = 12;  // packed version
inline constexpr std::size_t kFwVersion0 = 20;         // packed version, image 1
inline constexpr std::size_t kFwVersion1 = 28;         // packed version, image 2
inline constexpr std::size_t kNyraId = 44;             // u64, little-endian
/// The identifier is the last field: a report must run at least this far.
inline constexpr std::size_t kFieldsEnd = 52;
}  // namespace usbc_report

/// DeviceInfo from the DDC information block. The block must be exactly 56 bytes: any other
/// length logs "Can't build DeviceInfoDdcVcp from {n} bytes, expected 56 bytes" at error level
/// and gives DataInvalid.
std::expected<DeviceInfo, DeviceAccessError> from_ddc_vcp(std::span<const std::uint8_t> block);

/// DeviceInfo from the buffer of feature report 0xE0 (normally 64 bytes, report ID first; the
/// ID is not checked). unit_type is always Usbc and nyra_id is the 64-bit identifier widened.
/// A buffer too short for any field (52 bytes are needed) gives UsbcError(FailedToReadDeviceInfo);
/// bytes after the identifier are ignored.
std::expected<DeviceInfo, DeviceAccessError> from_usbc_report(std::span<const std::uint8_t> report);

}  // namespace nyra::device::info
