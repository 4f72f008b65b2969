#pragma once
// The HID reports of USB-C units: report IDs, sizes, command bytes and field offsets. Every
// report starts with its report ID, which counts in every size and offset below. Numbers inside
// reports are little-endian.

#include <array>
#include <cstddef>
#include <cstdint>

#include "nyra/device/info.hpp"

namespace nyra::device::usbc::protocol {

/// Device information (feature read, 64 bytes); the layout is in info_decode.hpp.
inline constexpr std::uint8_t kInfoReport = 0xE0;
inline constexpr std::size_t kInfoSize = 64;

/// Command (output report, always 8 bytes): report ID, command byte, arguments, zeros.
inline constexpr std::uint8_t kCommandReport = 0xE1;
inline constexpr std::size_t kCommandSize = 8;
inline constexpr std::size_t kCommandArgs = 2;  // first argument byte
inline constexpr std::size_t kMaxCommandArgs = kCommandSize - kCommandArgs;

namespace command {
inline constexpr std::uint8_t kReset = 0x01;        // argument 'R'
inline constexpr std::uint8_t kFlashMode = 0x02;    // 'P' enters flash-write mode, 0x00 leaves it
inline constexpr std::uint8_t kFlashRow = 0x03;     // row, little-endian
inline constexpr std::uint8_t kDisplayMode = 0x07;  // one letter per DisplayMode
inline constexpr std::uint8_t kLedMode = 0x08;      // four bytes per LedMode
inline constexpr std::uint8_t kSelectSlot = 0x0A;   // slot number the next 0xE9 read returns
}  // namespace command

inline constexpr std::uint8_t kResetArg = 0x52;        // 'R'
inline constexpr std::uint8_t kFlashModeEnter = 0x50;  // 'P'
inline constexpr std::uint8_t kFlashModeLeave = 0x00;

/// The letter command 0x07 carries for a display mode.
constexpr std::uint8_t display_mode_letter(DisplayMode mode) {
    switch (mode) {
        case DisplayMode::Disable:
            return 0x42;  // 'B'
        case DisplayMode::Enable:
            return 0x41;  // 'A'
        case DisplayMode::Reattach:
            return 0x52;  // 'R'
    }
    return 0x00;
}

/// The four bytes command 0x08 carries for an LED mode.
constexpr std::array<std::uint8_t, 4> led_mode_bytes(LedMode mode) {
    switch (mode) {
        case LedMode::On:
            return {0x01, 0xFF, 0x00, 0x01};
        case LedMode::Flash:
            return {0x01, 0x14, 0x00, 0x0A};
        case LedMode::Off:
            return {0x00, 0x00, 0x00, 0x00};
    }
    return {0x00, 0x00, 0x00, 0x00};
}

/// Flash-row data (output report, 4 + 128 bytes): 0xE2, 'F', row (u16), row data.
inline constexpr std::uint8_t kFlashRowReport = 0xE2;
inline constexpr std::uint8_t kFlashRowMagic = 0x46;  // 'F'
inline constexpr std::size_t kFlashRowNumber = 2;     // u16, little-endian
inline constexpr std::size_t kFlashRowData = 4;
inline constexpr std::size_t kFlashRowSize = 128;

/// EDID page (feature send, 132 bytes): 0xE5, 'E', page (u16), 128 EDID bytes.
inline constexpr std::uint8_t kEdidPageReport = 0xE5;
inline constexpr std::uint8_t kEdidPageMagic = 0x45;  // 'E'
inline constexpr std::size_t kEdidPageNumber = 2;     // u16, little-endian
inline constexpr std::size_t kEdidPageData = 4;
inline constexpr std::size_t kEdidPageSize = 128;
inline constexpr std::size_t kEdidPageReportSize = kEdidPageData + kEdidPageSize;
/// A base block alone, or a base block and one extension block.
inline constexpr std::size_t kMaxEdidPages = 2;

/// Factory-slot write (feature send, 68 bytes): 0xE8, 'D', slot, 0x00, then the standard slot
/// block (length, 0xFF, payload, 0xFF) and zeros.
inline constexpr std::uint8_t kSlotWriteReport = 0xE8;
inline constexpr std::uint8_t kSlotWriteMagic = 0x44;  // 'D'
inline constexpr std::size_t kSlotWriteSlot = 2;
inline constexpr std::size_t kSlotWriteBlock = 4;

/// Factory-slot read (feature read, 68 bytes): the buffer goes out as 0xE9, 'd', zeros; the
/// reply carries the selected slot's standard block from offset 4 to the end of the report.
inline constexpr std::uint8_t kSlotReadReport = 0xE9;
inline constexpr std::uint8_t kSlotReadMagic = 0x64;  // 'd'
inline constexpr std::size_t kSlotReadBlock = 4;

inline constexpr std::size_t kSlotReportSize = 68;
inline constexpr std::uint8_t kSlotCount = 4;

}  // namespace nyra::device::usbc::protocol
