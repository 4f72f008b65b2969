/*
 * Updates a USB-C unit from a file that copies its whole flash, writing just the rows of the image
 * that is not running. The running image picks the row range, the file is checked for its exact
 * size, and then the data rows go out one by one through write_flash_row, with the metadata row
 * last. A separate check reads the firmware version out of a metadata row. Nothing here resets the
 * unit or reads the flash back.
 */
#include "nyra/device/usbc/firmware_update.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "nyra/bytes.hpp"
#include "nyra/device/info_decode.hpp"
#include "nyra/device/usbc/usbc.hpp"
#include "orvik_core/file.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra::device::usbc {

namespace {

using Kind = DeviceAccessError::Kind;

// The two row ranges do not overlap and each image has a metadata row of its own, so writing one
// image leaves the other untouched.
constexpr RowRange kImage1Rows{48, 509, 1023};
constexpr RowRange kImage2Rows{512, 1016, 1022};

// Row n starts at byte n * kRowSize of the file, because the file is laid out like the flash
// itself.
std::size_t row_offset(std::size_t row) {
    return row * flash::kRowSize;
}

}  // namespace

// Gives the rows of the image that is not running: a unit on Image1 gets the Image2 rows and the
// other way round. The bootloader and an invalid state give no range, which write_fw turns into a
// FirmwareUpdateError before it opens the file.
std::optional<RowRange> rows_to_write(ActiveImage running) {
    switch (running) {
        case ActiveImage::Image1:
            return kImage2Rows;
        case ActiveImage::Image2:
            return kImage1Rows;
        case ActiveImage::Bootloader:
        case ActiveImage::Invalid:
            break;
    }
    return std::nullopt;
}

std::optional<FirmwareVersion> meta_row_version(
    std::span<const std::uint8_t, flash::kRowSize> row) {
    const auto all = [&](std::uint8_t b) {
        return std::ranges::all_of(row, [b](std::uint8_t x) { return x == b; });
    };
    // A row of zeros has to be ruled out first: its XOR is 0 and equals its last byte, so it would
    // pass the check below as version data.
    if (all(0x00) || all(0xFF)) return std::nullopt;
    std::uint8_t check = 0;
    // The last byte must be the XOR of all bytes before it. With 0x12 and 0x34 at the start and
    // zeros after them, it has to be 0x26.
    for (const auto b : row.first<flash::kRowSize - 1>()) check ^= b;
    if (check != row.back()) return std::nullopt;
    return info::firmware_version_from_packed(row.first<info::kPackedVersionSize>());
}

// All checks on the unit and the file come before the first write, so a refused update leaves the
// flash as it was. A failure during writing returns at once, and the rows already sent stay
// written. An empty progress callback is allowed.
std::expected<void, DeviceAccessError> write_fw(nyra::hid::HidDevice& device,
                                                const DeviceInfo& info,
                                                const std::filesystem::path& image,
                                                const FirmwareProgress& progress,
                                                orvik_core::Clock& clock) {
    ORVIK_TRACE(kLogTarget, "write_fw");
    const auto rows = rows_to_write(info.active_image);
    if (!rows) {
        ORVIK_ERROR(kLogTarget, "No firmware update for a unit running {}",
                    debug(info.active_image));
        return std::unexpected(DeviceAccessError::of(Kind::FirmwareUpdateError));
    }

    ORVIK_TRACE(kLogTarget, "total size: {} bytes", flash::kFlashSize);
    // The image is a copy of the whole flash, so a file of any other size is not one; a larger
    // file is refused by the size its file system gives, before anything is read.
    auto read = orvik_core::read_whole_file_bytes(image, flash::kFlashSize);
    // TooLarge is left to the size check below, so that it gets the message naming the expected
    // size.
    if (!read && read.error().kind != orvik_core::FileError::Kind::TooLarge) {
        ORVIK_ERROR(kLogTarget, "Cannot read firmware image {}: {}", image.string(),
                    orvik_core::debug(read.error()));
        return std::unexpected(DeviceAccessError::packet(
            fmt::format("{}: {}", image.string(), orvik_core::to_string(read.error()))));
    }
    if (!read || read->size() != flash::kFlashSize) {
        // Too large without a size: the file grew past the flash size while it was read.
        std::string size = fmt::format("more than {}", flash::kFlashSize);
        if (read) {
            size = std::to_string(read->size());
        } else if (read.error().size) {
            size = std::to_string(*read.error().size);
        }
        const auto why =
            fmt::format("{} has {} bytes; a USB-C image has exactly {}, the unit's flash",
                        image.string(), size, flash::kFlashSize);
        ORVIK_ERROR(kLogTarget, "Wrong firmware image size: {}", why);
        return std::unexpected(DeviceAccessError::packet(why));
    }
    std::vector<std::uint8_t> fw = std::move(*read);
    fw.reserve(flash::kFlashSize);
    ORVIK_TRACE(kLogTarget, "fw vector length: {}", fw.size());
    ORVIK_TRACE(kLogTarget, "fw vector capacity: {}", fw.capacity());
    ORVIK_TRACE(kLogTarget, "fw length: {}", fw.size());
    ORVIK_TRACE(kLogTarget, "fw capacity: {}", fw.capacity());
    ORVIK_TRACE(kLogTarget, "row_size: {}", flash::kRowSize);
    ORVIK_TRACE(kLogTarget, "starting row: {} => byte: {}", rows->first, row_offset(rows->first));
    ORVIK_TRACE(kLogTarget, "ending row: {} => byte: {}", rows->last + 1,
                row_offset(rows->last + 1u));
    ORVIK_TRACE(kLogTarget, "meta row: {} => byte: {}", rows->meta, row_offset(rows->meta));

    ORVIK_INFO(kLogTarget, "Starting firmware update");
    const std::size_t count = rows->count();
    ORVIK_DEBUG(kLogTarget, "Number of rows to write: {}", count);
    const auto start = clock.now();
    const std::span<const std::uint8_t> bytes(fw);

    // Rows go out in ascending order. Progress counts the rows before the current one: with 4 rows
    // it reports 0, 25, 50 and 75, and 100 follows after the metadata row.
    for (std::size_t done = 0; done < count; ++done) {
        const auto row = static_cast<std::uint16_t>(rows->first + done);
        // write_flash_row accepts just its own row size, so flash::kRowSize must stay equal to the
        // protocol's.
        if (auto r = write_flash_row(device, row, bytes.subspan(row_offset(row), flash::kRowSize));
            !r)
            return r;
        if (progress) progress(100.0f * static_cast<float>(done) / static_cast<float>(count));
    }

    // The metadata row goes last, so an update that breaks off among the data rows has not yet
    // written new metadata for them.
    const auto meta = bytes.subspan(row_offset(rows->meta), flash::kRowSize);
    ORVIK_TRACE(kLogTarget, "meta data row: {}", bytes::debug_list(meta));
    if (auto r = write_flash_row(device, rows->meta, meta); !r) return r;
    if (progress) progress(100.0f);

    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count();
    ORVIK_INFO(kLogTarget, "Firmware update took {} seconds", seconds);
    return {};
}

}  // namespace nyra::device::usbc
