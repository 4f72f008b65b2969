#pragma once
// Firmware update of a USB-C unit over HID. The unit keeps two images in 128 KiB of flash,
// 1024 rows of 128 bytes, and runs one of them; the update writes the rows of the other image
// and then that image's meta row, so a failed update leaves the running image intact. The
// caller resets the unit afterwards to boot the new image. Log target "nyra::device::usbc".
//
// The image file is a flat copy of the whole flash: row r is bytes 128·r to 128·r + 127.
// Blocks until every row has been written (four reports per row, no pauses); the clock only
// measures how long it took.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

#include <orvik_core/clock.hpp>

#include "nyra/device/error.hpp"
#include "nyra/device/info.hpp"
#include "nyra/device/progress.hpp"
#include "nyra/hid/hid.hpp"

namespace nyra::device::usbc {

namespace flash {
inline constexpr std::size_t kFlashSize = 0x20000;  // 128 KiB
inline constexpr std::size_t kRowSize = 128;
inline constexpr std::size_t kRowCount = kFlashSize / kRowSize;
}  // namespace flash

/// The rows an update writes: first to last (both included), then the meta row.
struct RowRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    std::uint16_t meta = 0;
    std::size_t count() const { return std::size_t{last} - first + 1; }
    friend bool operator==(const RowRange&, const RowRange&) = default;
};

/// The rows of the image that is not running: 512..1016 and meta row 1022 while image 1 runs,
/// 48..509 and meta row 1023 while image 2 runs; none while the boot loader runs or the image
/// is invalid.
std::optional<RowRange> rows_to_write(ActiveImage running);

/// The version a meta row names for its image: the packed version (info_decode.hpp) in bytes 0
/// to 3, and in byte 127 the XOR of bytes 0 to 126. None for a blank row (every byte 0x00 or
/// every byte 0xFF, as an erased or never-written row reads) or a row whose check byte does not
/// match: the unit would not boot that image.
std::optional<FirmwareVersion> meta_row_version(std::span<const std::uint8_t, flash::kRowSize> row);

/// Writes the image the unit described by `info` is not running from the flat image at
/// `image`: each row with write_flash_row in increasing order, then the meta row. Calls
/// `progress` with 100 · (rows before this one) / (row count) after each row and with exactly
/// 100 after the meta row. Refusals before anything is sent:
/// - a unit running its boot loader or an invalid image: FirmwareUpdateError (the file is not
///   read);
/// - a file that cannot be opened or read (or is not a regular file): PacketError carrying the
///   file's path and the file error's text;
/// - a file of any size but kFlashSize: PacketError naming the file and both sizes ("/x.fw has
///   2147483648 bytes; a USB-C image has exactly 131072, the unit's flash"), a larger one refused
///   before it is read.
/// The first failed row report ends the update with its error (UsbcError(HidError)); nothing is
/// retried or rolled back. Failed flash-mode and row commands are only logged (write_flash_row),
/// so the update then runs to its end. The device stays open.
std::expected<void, DeviceAccessError> write_fw(
    nyra::hid::HidDevice& device, const DeviceInfo& info, const std::filesystem::path& image,
    const FirmwareProgress& progress, orvik_core::Clock& clock = orvik_core::steady_clock());

}  // namespace nyra::device::usbc
