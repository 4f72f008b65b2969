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

#include <cstddef>
#include <cstdint>
#include <vector>

#include <nyra/device/info.hpp>
#include <nyra/device/usbc/protocol.hpp>

namespace nyra::sim::usbc {

// The reports, sizes and slots are the device library's; the unit adds its flash layout.
namespace protocol = nyra::device::usbc::protocol;
inline constexpr std::uint8_t kIdentityReport = protocol::kInfoReport;
inline constexpr std::uint8_t kCommandReport = protocol::kCommandReport;
inline constexpr std::uint8_t kFlashRowReport = protocol::kFlashRowReport;
inline constexpr std::uint8_t kEdidPageReport = protocol::kEdidPageReport;
inline constexpr std::uint8_t kSlotWriteReport = protocol::kSlotWriteReport;
inline constexpr std::uint8_t kSlotReadReport = protocol::kSlotReadReport;
inline constexpr std::size_t kIdentitySize = protocol::kInfoSize;
inline constexpr std::size_t kCommandSize = protocol::kCommandSize;
inline constexpr std::size_t kEdidPageSize = protocol::kEdidPageSize;
inline constexpr std::size_t kEdidPageReportSize = protocol::kEdidPageReportSize;
inline constexpr std::size_t kSlotReportSize = protocol::kSlotReportSize;
inline constexpr std::size_t kFlashRowSize = protocol::kFlashRowSize;
inline constexpr std::size_t kSlotCount = protocol::kSlotCount;
inline constexpr std::size_t kFlashRows = 1024;  // 128 KiB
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
