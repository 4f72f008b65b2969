/*
 * Writes a firmware image over a DDC channel into the flash pages of the image the unit is not
 * running. firmware_update picks the page range from the active image, opens the file and joins
 * its two parts behind a run of zeros, so that an offset in the buffer equals page number times
 * page size. write_vcp_fw then checks the length, has the old image erased and sends the pages in
 * ascending order. Nothing is written to the unit until the range, the file and the length have
 * passed, and the first failed write ends the update.
 */
#include "nyra/device/ddc/firmware_update.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "nyra/bytes.hpp"
#include "nyra/device/ddc/nyravcp.hpp"
#include "nyra/device/ddc/protocol.hpp"
#include "nyra/firmware/firmware.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra::device::ddc {

namespace {

using Kind = DeviceAccessError::Kind;

// Both bounds are page numbers and the last one is included: for this range write_vcp_fw asks for
// 511 pages of data, counted from page 0.
constexpr PageRange kImage1Pages{32, 510};
constexpr PageRange kImage2Pages{512, 990};
constexpr std::uint16_t kEraseImageValue = 1;

/// A page the unit only needs to erase: an erased page reads back as all 0xFF, and the units
/// treat an all-zero page the same way.
bool erase_only(std::span<const std::uint8_t> page) {
    return std::ranges::all_of(page, [](auto b) { return b == 0x00; }) ||
           std::ranges::all_of(page, [](auto b) { return b == 0xFF; });
}

}  // namespace

// The target is the image that is not running, so a unit on Image1 gets pages 512 to 990 and keeps
// the code it runs from. In the other two states neither image is known to be the spare one, and
// the caller gets nullopt.
std::optional<PageRange> pages_to_write(ActiveImage running) {
    switch (running) {
        case ActiveImage::Image1:
            return kImage2Pages;
        case ActiveImage::Image2:
            return kImage1Pages;
        case ActiveImage::Bootloader:
        case ActiveImage::Invalid:
            break;
    }
    return std::nullopt;
}

// The data is indexed from page 0 and not from the start of the range, so the caller must supply
// the bytes in front of the first page as well.
std::expected<void, DeviceAccessError> write_vcp_fw(orvik_monitor::DdcChannel& channel,
                                                    orvik_core::Clock& clock, PageRange pages,
                                                    std::span<const std::uint8_t> flash_data,
                                                    const FirmwareProgress& progress) {
    // A page cut short would go out padded with whatever the unit makes of a short transfer, so
    // an image that does not reach the end of the last page is refused before the erase.
    const std::size_t needed = (std::size_t{pages.last} + 1) * flash::kPageSize;
    if (flash_data.size() < needed) {
        ORVIK_ERROR(kLogTarget,
                    "Firmware image too short: {} bytes of flash data, page {} needs {}",
                    flash_data.size(), pages.last, needed);
        return std::unexpected(DeviceAccessError::of(Kind::FirmwareUpdateError));
    }

    ORVIK_TRACE(kLogTarget, "Attempting to erase alternate image firmware");
    // The command carries a fixed value and no page numbers, so the range passed in has to match
    // the image the unit takes as the alternate one.
    if (auto r = nyravcp::write_single(channel, protocol::kEraseImage, kEraseImageValue); !r)
        return r;

    ORVIK_INFO(kLogTarget, "Starting firmware update");
    const std::size_t count = pages.count();
    ORVIK_DEBUG(kLogTarget, "Number of pages to write: {}", count);
    const auto start = clock.now();

    // One transfer is the page number, high byte first, followed by the page content. Page 510
    // (0x01FE) starts with 0x01, 0xFE. The buffer is reused, since each round overwrites it in
    // full.
    std::array<std::uint8_t, 2 + flash::kPageSize> buffer{};
    for (std::size_t done = 0; done < count; ++done) {
        const auto page = static_cast<std::uint16_t>(pages.first + done);
        const auto data =
            flash_data.subspan(std::size_t{page} * flash::kPageSize, flash::kPageSize);
        ORVIK_TRACE(kLogTarget, "write_flash");
        ORVIK_TRACE(kLogTarget, "input length: {}", data.size());
        ORVIK_TRACE(kLogTarget, "page: {}", page);
        buffer[0] = static_cast<std::uint8_t>(page >> 8);
        buffer[1] = static_cast<std::uint8_t>(page);
        std::ranges::copy(data, buffer.begin() + 2);
        ORVIK_TRACE(kLogTarget, "buffer: {}", bytes::debug_list(buffer));
        ORVIK_TRACE(kLogTarget, "buffer.len(): {}", buffer.size());

        std::expected<void, DeviceAccessError> written;
        // An erase-only page costs a single write with the page number as its value, where a full
        // page needs a write for every two bytes.
        if (erase_only(data)) {
            ORVIK_DEBUG(kLogTarget, "Page empty: {}; erase only", page);
            written = nyravcp::write_single(channel, protocol::kErasePage, page);
        } else {
            written =
                nyravcp::set_vcp_api_multi_packet(channel, clock, protocol::kFirmwarePage, buffer);
        }
        // Stopping here leaves the pages sent so far in place; another call starts again from the
        // erase.
        if (!written) return written;
        // The value is taken before this page is counted: with four pages the loop reports 0, 25,
        // 50 and 75, and the call after the loop supplies the 100.
        if (progress) progress(100.0f * static_cast<float>(done) / static_cast<float>(count));
    }

    if (progress) progress(100.0f);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count();
    ORVIK_INFO(kLogTarget, "Firmware update took {} minutes", seconds / 60);
    return {};
}

std::expected<void, DeviceAccessError> firmware_update(orvik_monitor::DdcChannel& channel,
                                                       orvik_core::Clock& clock,
                                                       const DeviceInfo& info,
                                                       const std::filesystem::path& file,
                                                       const FirmwareProgress& progress) {
    ORVIK_TRACE(kLogTarget, "firmware_update");
    ORVIK_TRACE(kLogTarget, "active_image: {}", debug(info.active_image));
    // Decided before the file is opened, so a unit without a spare image is refused whatever the
    // file holds.
    const auto pages = pages_to_write(info.active_image);
    if (!pages) {
        ORVIK_ERROR(kLogTarget, "No firmware update for a unit running {}",
                    debug(info.active_image));
        return std::unexpected(DeviceAccessError::of(Kind::FirmwareUpdateError));
    }

    auto firmware = nyra::firmware::open_firmware(file);
    if (!firmware) {
        ORVIK_ERROR(kLogTarget, "Cannot update from {}: {}", file.string(),
                    nyra::firmware::debug(firmware.error()));
        return std::unexpected(DeviceAccessError::packet(
            fmt::format("{}: {}", file.string(), nyra::firmware::to_string(firmware.error()))));
    }
    ORVIK_DEBUG(kLogTarget, "firmware is encrypted: {}", firmware->is_encrypted());
    ORVIK_INFO(kLogTarget, "firmware version: {}", nyra::firmware::debug(firmware->version()));

    const auto first = firmware->first_part();
    const auto second = firmware->second_part();
    std::vector<std::uint8_t> flash_data;
    flash_data.reserve(flash::kLeadingZeros + first.size() + second.size());
    // The zeros stand in for the flash in front of the first part and keep the page arithmetic of
    // write_vcp_fw valid. Without them each page would be cut from the wrong offset.
    flash_data.resize(flash::kLeadingZeros, 0x00);
    flash_data.insert(flash_data.end(), first.begin(), first.end());
    flash_data.insert(flash_data.end(), second.begin(), second.end());
    ORVIK_TRACE(kLogTarget, "write_vcp_fw");
    ORVIK_TRACE(kLogTarget, "fw length: {}", flash_data.size());
    ORVIK_TRACE(kLogTarget, "fw capacity: {}", flash_data.capacity());
    return write_vcp_fw(channel, clock, *pages, flash_data, progress);
}

}  // namespace nyra::device::ddc
