#pragma once
// Firmware update of a DDC unit over its monitor's DDC/CI channel. The unit keeps two images in
// 64-byte flash pages and runs one of them; the update erases and writes the other one, so a
// failed update leaves the running image intact. The caller resets the unit afterwards to boot
// the new image. Log target "nyra::device::ddc" (the transfers log under nyravcp's target).
//
// The flash data is 2048 zero bytes (pages 0 to 31), the firmware file's first part and its
// second part; page p is bytes 64·p to 64·p + 63 of it, so the first part starts at page 32.
//
// Blocks the calling thread for the whole update: every page is a multi-packet write paced by
// `clock` (35 exchanges and 925 ms for a 66-byte page), so 479 pages take about seven and a half
// minutes. Needs exclusive use of `channel`, like every vendor transfer.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include <orvik_core/clock.hpp>
#include <orvik_monitor/ddc.hpp>

#include "nyra/device/error.hpp"
#include "nyra/device/info.hpp"
#include "nyra/device/progress.hpp"

namespace nyra::device::ddc {

inline constexpr std::string_view kLogTarget = "nyra::device::ddc";

namespace flash {
inline constexpr std::size_t kPageSize = 64;
/// Zero bytes in front of the first part: the pages below the images.
inline constexpr std::size_t kLeadingZeros = 2048;
}  // namespace flash

/// The pages an update writes, first to last, both included.
struct PageRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    std::size_t count() const { return std::size_t{last} - first + 1; }
    friend bool operator==(const PageRange&, const PageRange&) = default;
};

/// The pages of the image that is not running: 512..990 while image 1 runs, 32..510 while
/// image 2 runs; none while the boot loader runs or the image is invalid.
std::optional<PageRange> pages_to_write(ActiveImage running);

/// Erases the alternate image (single write 0xE6, 1), then writes `pages` of `flash_data` in
/// increasing order: a page whose 64 bytes are all 0x00 or all 0xFF is only erased (single write
/// 0xEC, page number); any other page goes out as a 66-byte multi-packet write on 0xE5 (the page
/// number big-endian, then its bytes). Calls `progress` with 100 · (pages before this one) /
/// (page count) after each page and with exactly 100 at the end. The first failed write ends
/// the update with its error; nothing is retried or rolled back. `flash_data` shorter than the
/// end of the last page is refused with FirmwareUpdateError before any exchange.
std::expected<void, DeviceAccessError> write_vcp_fw(orvik_monitor::DdcChannel& channel,
                                                    orvik_core::Clock& clock, PageRange pages,
                                                    std::span<const std::uint8_t> flash_data,
                                                    const FirmwareProgress& progress);

/// Updates the image the unit described by `info` is not running from the firmware file at
/// `file` (a container or a plain file). Refusals before any exchange:
/// - a unit running its boot loader or an invalid image: FirmwareUpdateError (the file is not
///   even opened);
/// - a file that cannot be opened or is neither form: PacketError carrying the file's path and
///   the file error's display text ("/x.fw: Firmware file not found", ...), as the USB-C update
///   does for an image file it cannot read;
/// - a file whose parts end before the last page to write: FirmwareUpdateError.
/// Then write_vcp_fw. The device stays open; the caller resets it and checks the version.
std::expected<void, DeviceAccessError> firmware_update(orvik_monitor::DdcChannel& channel,
                                                       orvik_core::Clock& clock,
                                                       const DeviceInfo& info,
                                                       const std::filesystem::path& file,
                                                       const FirmwareProgress& progress);

}  // namespace nyra::device::ddc
