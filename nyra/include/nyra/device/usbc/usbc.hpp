#pragma once
// The exchanges with an open USB-C unit over HID: commands, the LED, EDID pages, factory slots,
// flash rows and the device-information report. Every call blocks until the HID library
// returns, sets no time-out of its own and retries nothing. A device is used by one thread at a
// time (the device worker's). Log target "nyra::device::usbc".
//
// Failures of HID calls are UsbcError(HidError) carrying the HID error's text (a partly sent
// feature report says how many of how many bytes went out), except where noted. Refusals of
// bad arguments happen before anything reaches the device.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "nyra/device/error.hpp"
#include "nyra/device/info.hpp"
#include "nyra/device/simple_screen.hpp"
#include "nyra/hid/hid.hpp"

namespace nyra::device::usbc {

inline constexpr std::string_view kLogTarget = "nyra::device::usbc";

using Result = std::expected<void, DeviceAccessError>;

/// Reads feature report 0xE0 into a 64-byte buffer (0xE0, zeros) and decodes the bytes the
/// reply filled: the library's count, report-ID byte included (hid.hpp), up to the buffer's 64.
/// A failed read is UsbcError(HidError). A reply that stops before the last field (the
/// identifier ends at byte 52) logs "Device info reply too short: {count} bytes, at least 52
/// expected. buffer: {hex}" and is UsbcError(FailedToReadDeviceInfo), as is a reply that does
/// not decode ("Error converting device info: {}"). Traces nothing of its own: the open that
/// reads it traces the step ("fetch_device_info").
std::expected<DeviceInfo, DeviceAccessError> read_device_info(nyra::hid::HidDevice& device);

/// Writes the reset command (E1 01 52 00 ...) after the info line "Resetting device". The unit
/// drops off the bus when it succeeds; the caller opens it again.
Result send_reset(nyra::hid::HidDevice& device);

/// Writes the display-mode command (E1 07 letter 00 ...) and logs the outcome: error "Error
/// setting display: {}" or info "Successfully set display". The unit re-enumerates afterwards;
/// the caller opens it again whatever this returns.
Result send_display_mode(nyra::hid::HidDevice& device, DisplayMode mode);

/// Writes the LED command (E1 08 and the mode's four bytes).
Result set_led_mode(nyra::hid::HidDevice& device, LedMode mode);

/// Writes one flash row: enter flash-write mode (E1 02 'P'), select the row (E1 03 row), the
/// 0xE2 row report, leave flash-write mode (E1 02 00). `data` is one row (128 bytes). A failure
/// of either command is only logged ("Error setting flash mode: {}", "Error setting flash row:
/// {}") and the call goes on; only a failed row report ends it, with UsbcError(HidError) and
/// without the closing command. A unit that missed a command drops the row, so an update with
/// such failures runs to its end and the version check after its reset finds the old image.
/// Data of another length is UsbcError(ValueOutOfRange), no traffic.
Result write_flash_row(nyra::hid::HidDevice& device, std::uint16_t row,
                       std::span<const std::uint8_t> data);

/// Builds the unit's EDID for `screen` (monitor name "Nyra USBC", manufacturer "ZKR", the
/// product code and serial, week 0, year 2019, one detailed timing) and writes it with
/// write_edid_bytes. A screen the builder cannot describe is UsbcError(InvalidEDID).
Result write_edid(nyra::hid::HidDevice& device, const SimpleScreen& screen, std::uint32_t serial,
                  std::uint16_t product_code);

/// Writes an EDID of exactly 128 bytes (page 0) or 256 bytes (pages 0 and 1), one 0xE5 report
/// per page, trace "Writing page {}" before each. Any other length is UsbcError(InvalidEDID)
/// before anything is sent. The first failed page ends the call with CommunicationError.
Result write_edid_bytes(nyra::hid::HidDevice& device, std::span<const std::uint8_t> edid);

/// Reads factory slot `slot` (0..3): the select command, then feature report 0xE9. The slot's
/// standard block runs from offset 4 to the end of the 68-byte report, whatever count the
/// library returns. Slot above 3: UsbcError(ValueOutOfRange), no traffic. A reply too short to
/// hold any slot content (under 5 bytes) or longer than the report: DataInvalid. A block that
/// does not decode (an empty slot among them): DataNotFound.
std::expected<std::vector<std::uint8_t>, DeviceAccessError> factory_slot(
    nyra::hid::HidDevice& device, std::uint8_t slot);

/// Writes `payload` into factory slot `slot` (0..3) with feature report 0xE8. Slot above 3:
/// UsbcError(ValueOutOfRange); a payload over 61 bytes: the line "Data too large for factory
/// slot: {} > 61" on standard output and DataTooLarge. Neither sends anything.
Result set_factory_slot(nyra::hid::HidDevice& device, std::uint8_t slot,
                        std::span<const std::uint8_t> payload);

}  // namespace nyra::device::usbc
