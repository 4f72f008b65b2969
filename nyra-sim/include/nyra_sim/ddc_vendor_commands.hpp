#pragma once
// The vendor VCP codes 0xE0-0xF0 a DDC unit answers, and what each does.
//
// - 0xE0 probe: a read answers DdcUnit::kProbeAnswer.
// - Multi-packet reads (framing in ddc_framing.hpp): 0xE1 the 56-byte identity block, 0xE8 the
//   selected factory slot as a block (length+3, 0xFF, payload, 0xFF; nothing for an empty slot).
// - Multi-packet writes: 0xE4 screen (10 bytes: width_mm, height_mm, width, height, refresh,
//   16-bit big-endian each), 0xE5 flash page (2-byte big-endian page number and 64 bytes),
//   0xE8 slot block, 0xEB serial and 0xF0 product id (4 bytes big-endian), 0xEF name.
// - Single writes: 0xE2 display mode (mode · 256 + 0x64, mode 0 Disable, 1 Enable, 2 Reattach),
//   0xE6 erase of the image that is not running, 0xE7 reset, 0xE9 slot selection, 0xEA slot
//   save, 0xEC page erase. Other vendor codes read as 0 and accept writes.
//
// Choices of ours where the unit's side is not fixed by the protocol:
// - Set VCP Feature has no reply, so a write the unit cannot act on still succeeds on the wire:
//   the unit drops it and records why (DdcExchange::dropped, DdcTransfer::reason). That holds
//   for a final word that does not match the bytes received, a length word of 512 or more, a
//   payload of the wrong size for its code, a display mode or slot number it does not know. Only
//   a unit off the bus (or a fault) fails an exchange. Every completed transfer is recorded,
//   with whether the unit accepted it.
// - A slot write lands in the cache of the slot selected at that time; 0xEA saves the cache of
//   the selected slot. Slot reads answer the saved contents. Unsaved slot data is lost when the
//   unit leaves the bus.
// - Screen, serial, name and product id writes take effect at once: the monitor's EDID on the
//   host is rebuilt and replaced. The product id goes into the EDID's 16-bit product code. A
//   write whose EDID cannot be built is refused and changes nothing.
// - A reset or a display-mode change takes the monitor off the host for the configured absence.
// - Flash pages are kept per page number; an erased or never written page reads as 0xFF bytes.
//   Image 1 lives in pages 32-510, image 2 in pages 512-990, the boot loader below page 32.
//   Only the image that is not running can be changed (image 2 while image 1, the boot loader
//   or an invalid image runs; image 1 while image 2 runs): 0xE6 erases all of its pages, and a
//   page write (0xE5) or page erase (0xEC) elsewhere is refused with InvalidReply, changes
//   nothing and is recorded (DdcUnit::refused_pages).
// - The emulated unit runs plain images (the layout of a plain firmware file's image): at a
//   reset it boots the image it was not running when, since it last booted, that image was
//   erased (0xE6) and then every one of its pages written or erased, and its first pages hold
//   an image header whose length (u32 at 0xDA) lies between the header's own 0xDE bytes and the
//   480 pages up to the next image. It then reports the header's version (major 0xC4, minor
//   0xC5, revision 0xC6, build u32 at 0xC7, no source hash) for that image. Otherwise it keeps
//   the image it ran, so an update cut short or an image that is not valid changes nothing.
// - Containers (the encrypted form of a firmware file) reach the unit as ciphertext pages. The
//   emulated unit takes only bench containers, made with the bench's own cipher and key
//   (bench_cipher.hpp; not the real units' scheme): when the first pages of the image it is
//   about to boot hold no valid header as written but do once decrypted with the bench key, it
//   decrypts every page of that image in place and boots it as above. Ciphertext under any
//   other key reads as an image that is not valid.

#include <cstddef>
#include <cstdint>

namespace nyra::sim::ddc_vcp {

inline constexpr std::uint8_t kProbe = 0xE0;
inline constexpr std::uint8_t kIdentity = 0xE1;
inline constexpr std::uint8_t kDisplayMode = 0xE2;
inline constexpr std::uint8_t kScreen = 0xE4;
inline constexpr std::uint8_t kFlashPage = 0xE5;
inline constexpr std::uint8_t kEraseImage = 0xE6;
inline constexpr std::uint8_t kReset = 0xE7;
inline constexpr std::uint8_t kSlotData = 0xE8;
inline constexpr std::uint8_t kSlotSelect = 0xE9;
inline constexpr std::uint8_t kSlotSave = 0xEA;
inline constexpr std::uint8_t kSerial = 0xEB;
inline constexpr std::uint8_t kErasePage = 0xEC;
inline constexpr std::uint8_t kName = 0xEF;
inline constexpr std::uint8_t kProductId = 0xF0;
inline constexpr std::uint8_t kVendorFirst = 0xE0;
inline constexpr std::uint8_t kVendorLast = 0xF0;

/// What a read of the probe code answers.
inline constexpr std::uint16_t kProbeAnswer = 0x0511;
/// Low byte of every display-mode write; the mode is the high byte.
inline constexpr std::uint8_t kDisplayModeMarker = 0x64;
inline constexpr std::size_t kFlashPageSize = 64;
/// Payload sizes of the writes that carry one fixed size.
inline constexpr std::size_t kScreenSize = 10;  // five big-endian u16
inline constexpr std::size_t kWordSize = 4;     // serial and product id, big-endian
/// The longest factory-slot block: length, 0xFF, 61 payload bytes, 0xFF.
inline constexpr std::size_t kMaxSlotBlock = 61 + 3;

/// The 56-byte identity block: offsets of its fields. Numbers are little-endian.
namespace identity {
inline constexpr std::size_t kSize = 56;
inline constexpr std::size_t kActiveImage = 0;
inline constexpr std::size_t kSiliconId = 1;          // u32
inline constexpr std::size_t kBootloaderVersion = 5;  // 11-byte version
inline constexpr std::size_t kImage1Version = 16;     // 11-byte version
inline constexpr std::size_t kImage2Version = 27;     // 11-byte version
inline constexpr std::size_t kUnitId = 38;            // u128
inline constexpr std::size_t kUnitType = 54;
// Within an 11-byte version.
inline constexpr std::size_t kVersionHash = 0;  // u32
inline constexpr std::size_t kVersionMajor = 4;
inline constexpr std::size_t kVersionMinor = 5;
inline constexpr std::size_t kVersionRevision = 6;
inline constexpr std::size_t kVersionBuild = 7;  // u32
}  // namespace identity

/// Whether `code` takes multi-packet writes.
constexpr bool takes_transfers(std::uint8_t code) {
    return code == kScreen || code == kFlashPage || code == kSlotData || code == kSerial ||
           code == kName || code == kProductId;
}

}  // namespace nyra::sim::ddc_vcp
