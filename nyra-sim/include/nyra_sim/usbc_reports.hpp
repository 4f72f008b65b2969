#pragma once
// The HID reports a USB-C unit answers, and what each does.
//
// - 0xE0 identity (feature read, 64 bytes): active image, silicon id, boot loader and image
//   versions in the packed form (build low, build high, revision, major · 16 + minor), unit id.
// - 0xE1 command (output, 8 bytes): reset (0x01 'R'), flash-write mode (0x02 'P' on, anything
//   else off), flash row selection (0x03, row little-endian), display mode (0x07 'A' Enable,
//   'B' Disable, 'R' Reattach), LED mode (0x08 and four pattern bytes), slot selection (0x0A).
// - 0xE2 flash row (output): 'F', row little-endian, then the row's 128 bytes; stored only in
//   flash-write mode and for the selected row.
// - 0xE5 EDID page (feature write, 132 bytes): 'E', page little-endian (0 or 1), 128 bytes.
// - 0xE8 factory-slot write (feature write, 68 bytes): 'D', slot, 0, length, 0xFF, payload, 0xFF.
// - 0xE9 factory-slot read (feature read) of the selected slot.
//
// Choices of ours where the unit's side is not fixed by the protocol:
// - A factory-slot read answers 0xE9, 0x64, the slot number, 0x00, then the standard block
//   (length, 0xFF, payload, 0xFF) and zeros; an empty slot answers a zero length byte.
// - The identity report's unused bytes are zero; the 0xE0 and 0xE9 reads fill at most the
//   caller's buffer and return the count filled.
// - A malformed feature report (wrong size, magic or slot) is refused with a library error, as
//   a stalled control transfer is; an output report with an unknown command is accepted and
//   ignored.
// - A reset brings the unit back with its display output disabled, as it boots: a monitor it
//   showed is unplugged until the output is enabled again.
// - EDID pages take effect at the next hot-plug (Enable or Reattach), when the unit presents
//   its EDID; until a page is written the unit presents its default USB-C EDID.
// - Image 1 lives in rows 48-509 with its meta row 1023, image 2 in rows 512-1016 with its
//   meta row 1022, the boot loader below row 48. Only the image that is not running can be
//   written (image 2 while image 1, the boot loader or an invalid image runs; image 1 while
//   image 2 runs): a row report for any other row is dropped, as one outside flash-write mode
//   or for another row than the selected one is, and recorded (UsbcUnit::refused_rows). Output
//   reports cannot be refused on the wire, so the write itself succeeds.
// - A meta row describes the image written before it: bytes 0-3 carry the image's version in
//   the packed form, byte 127 the XOR of bytes 0-126; a blank row (all 0x00 or all 0xFF) or one
//   whose XOR byte does not match is invalid. At a reset the unit boots the image it was not
//   running when, since the last boot, every row of that image and its meta row were stored
//   and the meta row is valid, and reports the meta row's version for it; otherwise (an update
//   cut short, a bad meta row) it keeps the image it ran.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <nyra/device/info.hpp>

namespace nyra::sim::usbc {

// Every report starts with its report ID, which counts in every size and offset below; numbers
// inside reports are little-endian.
inline constexpr std::uint8_t kIdentityReport = 0xE0;
inline constexpr std::uint8_t kCommandReport = 0xE1;
inline constexpr std::uint8_t kFlashRowReport = 0xE2;
inline constexpr std::uint8_t kEdidPageReport = 0xE5;
inline constexpr std::uint8_t kSlotWriteReport = 0xE8;
inline constexpr std::uint8_t kSlotReadReport = 0xE9;

inline constexpr std::size_t kIdentitySize = 64;
inline constexpr std::size_t kCommandSize = 8;
inline constexpr std::size_t kFlashRowSize = 128;
inline constexpr std::size_t kEdidPageSize = 128;
inline constexpr std::size_t kEdidPageReportSize = 4 + kEdidPageSize;
inline constexpr std::size_t kEdidPages = 2;  // a base block and one extension block
inline constexpr std::size_t kSlotReportSize = 68;
inline constexpr std::size_t kSlotCount = 4;
/// The longest factory-slot payload a 0xE8 report carries.
inline constexpr std::size_t kMaxSlotPayload = 61;

/// Command bytes (byte 1 of report 0xE1) and their arguments (byte 2 on).
namespace command {
inline constexpr std::uint8_t kReset = 0x01;
inline constexpr std::uint8_t kFlashMode = 0x02;
inline constexpr std::uint8_t kFlashRow = 0x03;
inline constexpr std::uint8_t kDisplayMode = 0x07;
inline constexpr std::uint8_t kLedMode = 0x08;
inline constexpr std::uint8_t kSelectSlot = 0x0A;

inline constexpr std::uint8_t kResetArg = 0x52;         // 'R'
inline constexpr std::uint8_t kFlashModeEnter = 0x50;   // 'P'
inline constexpr std::uint8_t kDisplayEnable = 0x41;    // 'A'
inline constexpr std::uint8_t kDisplayDisable = 0x42;   // 'B'
inline constexpr std::uint8_t kDisplayReattach = 0x52;  // 'R'
}  // namespace command

/// Byte 1 of the data reports.
inline constexpr std::uint8_t kFlashRowMagic = 0x46;   // 'F'
inline constexpr std::uint8_t kEdidPageMagic = 0x45;   // 'E'
inline constexpr std::uint8_t kSlotWriteMagic = 0x44;  // 'D'
inline constexpr std::uint8_t kSlotReadMagic = 0x64;   // 'd'

/// Offsets in the identity report.
namespace identity {
inline constexpr std::size_t kActiveImage = 4;
inline constexpr std::size_t kSiliconId = 8;           // u32
inline constexpr std::size_t kBootloaderVersion = 12;  // packed version
inline constexpr std::size_t kImage1Version = 20;      // packed version
inline constexpr std::size_t kImage2Version = 28;      // packed version
inline constexpr std::size_t kUnitId = 44;             // u64
}  // namespace identity

inline constexpr std::size_t kFlashRows = 1024;  // 128 KiB

/// The four bytes after command 0x08 that set each LED mode; any other four change nothing.
struct LedPattern {
    nyra::device::LedMode mode;
    std::array<std::uint8_t, 4> bytes;
};
inline constexpr std::array<LedPattern, 3> kLedPatterns{{
    {nyra::device::LedMode::On, {0x01, 0xFF, 0x00, 0x01}},
    {nyra::device::LedMode::Flash, {0x01, 0x14, 0x00, 0x0A}},
    {nyra::device::LedMode::Off, {0x00, 0x00, 0x00, 0x00}},
}};

/// Meta rows of image 2 (written while image 1 runs) and of image 1.
inline constexpr std::size_t kImage2MetaRow = 1022;
inline constexpr std::size_t kImage1MetaRow = 1023;
/// The rows of each image, first to last.
inline constexpr std::size_t kImage1FirstRow = 48;
inline constexpr std::size_t kImage1LastRow = 509;
inline constexpr std::size_t kImage2FirstRow = 512;
inline constexpr std::size_t kImage2LastRow = 1016;

/// A valid meta row for an image of `version` (layout above).
std::vector<std::uint8_t> meta_row(const nyra::device::FirmwareVersion& version);

}  // namespace nyra::sim::usbc
