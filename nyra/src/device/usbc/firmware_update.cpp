#include "nyra/device/usbc/firmware_update.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

#include "nyra/bytes.hpp"
#include "nyra/device/usbc/usbc.hpp"
#include "orvik_core/file.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra::device::usbc {

namespace {

using Kind = DeviceAccessError::Kind;

constexpr RowRange kImage1Rows{48, 509, 1023};
constexpr RowRange kImage2Rows{512, 1016, 1022};

std::size_t row_offset(std::size_t row) {
    return row * flash::kRowSize;
}

}  // namespace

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
    auto read = orvik_core::read_whole_file_bytes(image);
    if (!read) {
        ORVIK_ERROR(kLogTarget, "Cannot read firmware image {}: {}", image.string(),
                    orvik_core::debug(read.error()));
        return std::unexpected(DeviceAccessError::packet(orvik_core::to_string(read.error())));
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

    // A row cut short would be sent padded with zeros and the unit would boot an image that
    // was never in the file, so an image that does not hold every row to write is refused
    // before the first one goes out.
    const std::size_t needed = row_offset(std::size_t{std::max(rows->last, rows->meta)} + 1);
    if (fw.size() < needed) {
        ORVIK_ERROR(kLogTarget, "Firmware image too short: {} bytes, row {} needs {}", fw.size(),
                    std::max(rows->last, rows->meta), needed);
        return std::unexpected(DeviceAccessError::of(Kind::FirmwareUpdateError));
    }

    ORVIK_INFO(kLogTarget, "Starting firmware update");
    const std::size_t count = rows->count();
    ORVIK_DEBUG(kLogTarget, "Number of rows to write: {}", count);
    const auto start = clock.now();
    const std::span<const std::uint8_t> bytes(fw);

    for (std::size_t done = 0; done < count; ++done) {
        const auto row = static_cast<std::uint16_t>(rows->first + done);
        if (auto r = write_flash_row(device, row, bytes.subspan(row_offset(row), flash::kRowSize));
            !r)
            return r;
        if (progress) progress(100.0f * static_cast<float>(done) / static_cast<float>(count));
    }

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
