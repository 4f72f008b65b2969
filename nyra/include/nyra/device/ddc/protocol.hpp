#pragma once
// The vendor protocol HDMI and Mini DisplayPort units speak over their monitor's DDC/CI channel:
// the vendor VCP codes, the multi-packet framing and the pauses the units need between
// exchanges. Every exchange carries one 16-bit value.
//
// Multi-packet transfer of L bytes (L at most kMaxTransfer) on one code:
// - the length word L;
// - L / 2 data words, bytes 2i and 2i+1 as high and low byte;
// - the final word. For an even L: XOR of all L bytes · 256 + kChecksumSeed. For an odd L: the
//   last byte · 256 + XOR of all L bytes, so the last byte travels in the final word.
// Reads and writes use the same framing; the unit keeps its own position in the sequence, so
// transfers on one unit must never interleave.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace nyra::device::ddc::protocol {

// ---- Vendor VCP codes --------------------------------------------------------------------------

inline constexpr std::uint8_t kProbe = 0xE0;          // read: the unit answers kProbeAnswer
inline constexpr std::uint8_t kDeviceInfo = 0xE1;     // multi-packet read, kDeviceInfoSize bytes
inline constexpr std::uint8_t kDisplayMode = 0xE2;    // single write: mode · 256 + marker
inline constexpr std::uint8_t kSimpleScreen = 0xE4;   // multi-packet write, kSimpleScreenSize
inline constexpr std::uint8_t kFirmwarePage = 0xE5;   // multi-packet write of a flash page
inline constexpr std::uint8_t kEraseImage = 0xE6;     // single write, value 1
inline constexpr std::uint8_t kSoftwareReset = 0xE7;  // direct write, value kResetValue
inline constexpr std::uint8_t kSlotData = 0xE8;       // multi-packet read / write of a slot block
inline constexpr std::uint8_t kSlotSelect = 0xE9;     // single write: the slot number
inline constexpr std::uint8_t kSlotSave = 0xEA;       // single write, value kSlotSaveValue
inline constexpr std::uint8_t kSerial = 0xEB;         // multi-packet write, 4 bytes big-endian
inline constexpr std::uint8_t kErasePage = 0xEC;      // single write: the page number
inline constexpr std::uint8_t kProductName = 0xEF;    // multi-packet write, ASCII, no terminator
inline constexpr std::uint8_t kProductId = 0xF0;      // multi-packet write, 4 bytes big-endian

// ---- Values ------------------------------------------------------------------------------------

inline constexpr std::uint16_t kProbeAnswer = 0x0511;
inline constexpr std::uint16_t kResetValue = 1;
inline constexpr std::uint16_t kSlotSaveValue = 0;
/// Low byte of every display-mode write; the mode is the high byte.
inline constexpr std::uint8_t kDisplayModeMarker = 0x64;
/// The units keep slots 0 to 3.
inline constexpr std::uint8_t kSlotCount = 4;
/// The name every unit is given once the station has written its screen.
inline constexpr char kProductNameText[] = "Nyra Display";

// ---- Sizes -------------------------------------------------------------------------------------

inline constexpr std::size_t kDeviceInfoSize = 56;
/// Five big-endian u16: size width, size height (mm), resolution width, height (px), refresh.
inline constexpr std::size_t kSimpleScreenSize = 10;
inline constexpr std::size_t kSerialSize = 4;
inline constexpr std::size_t kProductIdSize = 4;

// ---- Framing -----------------------------------------------------------------------------------

/// Longest transfer; a length of kMaxTransfer + 1 or more is refused on both sides.
inline constexpr std::size_t kMaxTransfer = 511;
/// Low byte of the final word of an even-length transfer.
inline constexpr std::uint8_t kChecksumSeed = 0x6A;

// ---- Pacing ------------------------------------------------------------------------------------

/// Before every read of a multi-packet read and every data word of a multi-packet write, and
/// between a slot selection and the slot read.
inline constexpr std::chrono::milliseconds kPacketPause{25};
/// Before the length word and before the final word of a multi-packet write.
inline constexpr std::chrono::milliseconds kWriteFramePause{2 * kPacketPause};
/// After a slot save, before the next exchange.
inline constexpr std::chrono::milliseconds kSlotSavePause{400};

}  // namespace nyra::device::ddc::protocol
