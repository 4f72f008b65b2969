// What each HID report does on a USB-C unit (the list is in usbc_reports.hpp).

#include "nyra_sim/usbc_reports.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <edid/builder.hpp>
#include <orvik_logger/logger.hpp>

#include "nyra_sim/log_target.hpp"
#include "nyra_sim/usbc_unit.hpp"

namespace nyra::sim {

namespace {

using nyra::device::ActiveImage;
using nyra::device::FirmwareVersion;
using nyra::device::LedMode;
using nyra::hid::HidError;

namespace command = usbc::command;
// Acts out a USB-C unit's side of its HID reports: commands, flash rows, EDID pages and factory
// slots change the unit's fields, and feature replies are built from them. An update runs through
// several methods: a host enters flash mode, selects a row and sends it, for each row of the image
// not running, and the reset command then calls boot(), which decides from the rows collected
// whether to switch images. Settings in config_ make chosen steps fail. The methods here take no
// lock themselves, though they share these fields.
constexpr std::uint8_t kSentinel = 0xFF;

// The error text of a stalled control transfer through hidraw.
constexpr std::string_view kStallText = "Broken pipe";

// Lowest byte first: 0x11223344 is stored as 44 33 22 11. The caller must leave room for four
// bytes from `at`.
void put_u32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Packs a version into four bytes: build (low byte first), revision, then major and minor as the
// two halves of one byte. Version 1.2.3 with build 0x0405 becomes 05 04 03 12. Build bits above 16
// and major or minor bits above 4 are dropped. meta_version undoes this, so the two must change
// together.
void put_packed(std::span<std::uint8_t> out, std::size_t at, const FirmwareVersion& v) {
    out[at] = static_cast<std::uint8_t>(v.build & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>((v.build >> 8) & 0xFF);
    out[at + 2] = v.revision;
    out[at + 3] = static_cast<std::uint8_t>(((v.major & 0x0F) << 4) | (v.minor & 0x0F));
}

std::uint8_t active_image_byte(ActiveImage image) {
    switch (image) {
        case ActiveImage::Bootloader:
            return 0;
        case ActiveImage::Image1:
            return 1;
        case ActiveImage::Image2:
            return 2;
        case ActiveImage::Invalid:
            break;
    }
    return 0xFF;
}

// Both ranges are given with their ends, so a pattern matches only at equal length.
std::optional<LedMode> led_from_bytes(std::span<const std::uint8_t> b) {
    for (const auto& [mode, pattern] : usbc::kLedPatterns) {
        if (std::equal(pattern.begin(), pattern.end(), b.begin(), b.end())) return mode;
    }
    return std::nullopt;
}

HidError stall(std::string_view what) {
    return HidError::library(fmt::format("{} ({})", kStallText, what));
}

// Leaves out the last byte because that is where the checksum itself is kept. The `i + 1` form
// also copes with an empty row, where `size() - 1` would wrap around.
std::uint8_t xor_before_last(const std::vector<std::uint8_t>& row) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i + 1 < row.size(); ++i) x ^= row[i];
    return x;
}

/// Where an image lives in the flash.
struct ImageRows {
    std::size_t first;
    std::size_t last;
    std::size_t meta;
    std::size_t index;  // into the identity report's versions
    ActiveImage image;

    bool holds(std::size_t row) const { return (row >= first && row <= last) || row == meta; }
    // With rows 10 to 12 this gives 4: three image rows and the meta row. The count agrees with
    // holds() only while the meta row lies outside first..last.
    std::size_t rows() const { return last - first + 2; }  // the meta row included
};
constexpr ImageRows kImage1Rows{usbc::kImage1FirstRow, usbc::kImage1LastRow, usbc::kImage1MetaRow,
                                0, ActiveImage::Image1};
constexpr ImageRows kImage2Rows{usbc::kImage2FirstRow, usbc::kImage2LastRow, usbc::kImage2MetaRow,
                                1, ActiveImage::Image2};

/// The image the unit does not run: the only one a host may write.
const ImageRows& alternate_rows(ActiveImage running) {
    return running == ActiveImage::Image2 ? kImage1Rows : kImage2Rows;
}

// Reads the version from a meta row, or gives nothing when the row is blank, has the wrong size or
// fails its checksum.
std::optional<FirmwareVersion> meta_version(const std::vector<std::uint8_t>& row) {
    // A row of zeros would pass the checksum, as its XOR is 0 too, so blank rows need their own
    // test. An empty row counts as blank as well, which keeps row.back() from being reached on it.
    const bool blank = std::ranges::all_of(row, [](auto b) { return b == 0; }) ||
                       std::ranges::all_of(row, [](auto b) { return b == 0xFF; });
    if (blank || row.size() != usbc::kFlashRowSize || row.back() != xor_before_last(row)) {
        return std::nullopt;
    }
    FirmwareVersion v;
    v.build = static_cast<std::uint32_t>(row[0] | (row[1] << 8));
    v.revision = row[2];
    v.major = static_cast<std::uint8_t>(row[3] >> 4);
    v.minor = static_cast<std::uint8_t>(row[3] & 0x0F);
    return v;
}

}  // namespace

// Builds a row that meta_version accepts: packed version, zeros, checksum in the last byte. For 05
// 04 03 12 the checksum is 0x10. A version whose four packed bytes are all zero gives a row that
// reads back as blank.
std::vector<std::uint8_t> usbc::meta_row(const FirmwareVersion& version) {
    std::vector<std::uint8_t> row(kFlashRowSize, 0);
    put_packed(row, 0, version);
    row.back() = xor_before_last(row);
    return row;
}

std::vector<std::uint8_t> UsbcUnit::identity_report_locked() const {
    std::vector<std::uint8_t> r(usbc::kIdentitySize, 0);
    namespace at = usbc::identity;
    r[0] = usbc::kIdentityReport;
    r[at::kActiveImage] = active_image_byte(config_.active_image);
    put_u32(r, at::kSiliconId, config_.silicon_id);
    put_packed(r, at::kBootloaderVersion, config_.bootloader_version);
    put_packed(r, at::kImage1Version, config_.fw_version[0]);
    put_packed(r, at::kImage2Version, config_.fw_version[1]);
    // The low half goes first and each half is stored low byte first, so the eight bytes read as
    // one little-endian 64-bit number.
    put_u32(r, at::kUnitId, static_cast<std::uint32_t>(config_.nyra_id & 0xFFFFFFFFu));
    put_u32(r, at::kUnitId + 4, static_cast<std::uint32_t>(config_.nyra_id >> 32));
    return r;
}

// Carries out one command and tells the caller what should happen to the unit's monitor. Unknown
// commands and arguments change nothing and give None.
UsbcUnit::HostAction UsbcUnit::command(std::span<const std::uint8_t> data) {
    // The copy has a fixed size and is filled with zeros, so the indexes below are valid for a
    // short report, whose missing bytes read as 0. Bytes beyond kCommandSize are ignored.
    std::array<std::uint8_t, usbc::kCommandSize> c{};
    std::copy_n(data.begin(), std::min(data.size(), c.size()), c.begin());
    switch (c[1]) {
        case command::kReset:
            if (c[2] == command::kResetArg) {
                ++resets_;
                ORVIK_INFO(kLogTarget, "{}: reset", config_.path);
                // A unit boots with its display output disabled: its monitor is unplugged.
                const bool was_enabled = std::exchange(display_enabled_, false);
                boot();
                drop_off_bus(config_.reset_absence, config_.never_return_after_reset);
                return was_enabled ? HostAction::Unplug : HostAction::None;
            }
            break;
        case command::kFlashMode:
            // Any argument other than Enter leaves flash mode. That also forgets the selected row,
            // so a host must select again after entering anew.
            flash_mode_ = c[2] == command::kFlashModeEnter;
            if (!flash_mode_) selected_row_.reset();
            break;
        case command::kFlashRow:
            // Low byte first: 0x34 then 0x01 selects row 0x0134. The range is not checked here but
            // when the row's data arrives.
            selected_row_ = static_cast<std::uint16_t>(c[2] | (c[3] << 8));
            break;
        case command::kDisplayMode: {
            HostAction action = HostAction::None;
            if (c[2] == command::kDisplayEnable) {
                action = HostAction::Plug;
                display_enabled_ = true;
            } else if (c[2] == command::kDisplayDisable) {
                action = HostAction::Unplug;
                display_enabled_ = false;
            } else if (c[2] == command::kDisplayReattach) {
                action = HostAction::Replug;
                display_enabled_ = true;
            } else {
                // Leaves the whole switch, so an unknown display argument does not make the unit
                // drop off the bus.
                break;
            }
            drop_off_bus(config_.display_absence, config_.never_return_after_display_change);
            return action;
        }
        case command::kLedMode:
            if (auto mode = led_from_bytes(std::span(c).subspan(2, 4))) led_ = *mode;
            break;
        case command::kSelectSlot:
            // An index out of range keeps the earlier selection, so this command cannot make
            // feature_reply index past the slots.
            if (c[2] < usbc::kSlotCount) selected_slot_ = c[2];
            break;
        default:
            break;
    }
    return HostAction::None;
}

// Gives an error only when the configuration asks for flash mode to be refused, and only for
// entering it; leaving it is let through. Unlike command(), it sees the report unpadded and so
// checks the length itself.
std::optional<HidError> UsbcUnit::refused_command(std::span<const std::uint8_t> data) const {
    if (config_.refuse_flash_mode && data.size() > 2 && data[1] == command::kFlashMode &&
        data[2] == command::kFlashModeEnter) {
        ORVIK_DEBUG(kLogTarget, "{}: refusing flash-write mode as configured", config_.path);
        return stall("flash-write mode refused");
    }
    return std::nullopt;
}

// Takes the row number from bytes 2 and 3 and the contents from byte 4 on. Nothing is returned to
// the host: a row that is not accepted is at most logged and, if it lies outside the image being
// updated, noted in refused_rows_.
void UsbcUnit::flash_row_written(std::span<const std::uint8_t> data) {
    if (data.size() < 4 || data[1] != usbc::kFlashRowMagic) return;
    const auto row = static_cast<std::uint16_t>(data[2] | (data[3] << 8));
    // An empty selected_row_ compares unequal to any number, so a row sent without selecting it
    // first is turned away here too.
    if (!flash_mode_ || selected_row_ != row || row >= usbc::kFlashRows) {
        ORVIK_WARN(kLogTarget, "{}: flash row {} written outside flash-write mode", config_.path,
                   row);
        return;
    }
    if (!alternate_rows(config_.active_image).holds(row)) {
        ORVIK_WARN(kLogTarget, "{}: refusing flash row {}, outside the image being updated",
                   config_.path, row);
        refused_rows_.push_back(row);
        return;
    }
    std::vector<std::uint8_t> bytes(usbc::kFlashRowSize, 0);
    // A short report leaves the rest of the row zero, and bytes past the row size are cut off.
    std::copy_n(data.begin() + 4, std::min(data.size() - 4, usbc::kFlashRowSize), bytes.begin());
    flash_[row] = std::move(bytes);
    // This is a set of row numbers, so sending a row twice counts once and cannot make an
    // incomplete image look complete.
    rows_written_.insert(row);
}

// Handles EDID pages and factory-slot writes; any other report ID stalls. Nothing is stored unless
// all checks pass. The report must not be empty, as its first byte is read at once.
std::optional<HidError> UsbcUnit::feature_sent(std::span<const std::uint8_t> data) {
    if (data[0] == usbc::kEdidPageReport) {
        if (data.size() != usbc::kEdidPageReportSize || data[1] != usbc::kEdidPageMagic) {
            return stall("malformed EDID page");
        }
        const std::size_t page = static_cast<std::size_t>(data[2] | (data[3] << 8));
        if (page >= usbc::kEdidPages) return stall("EDID page out of range");
        if (config_.refuse_edid_page == page) return stall("EDID page refused");
        std::copy_n(data.begin() + 4, usbc::kEdidPageSize,
                    edid_.begin() + static_cast<std::ptrdiff_t>(page * usbc::kEdidPageSize));
        // Keeps the highest page written plus one, not a count of writes: page 1 alone gives 2,
        // and page 0 sent after it leaves it at 2.
        edid_pages_written_ = std::max(edid_pages_written_, page + 1);
        return std::nullopt;
    }
    if (data[0] == usbc::kSlotWriteReport) {
        const std::size_t length = data.size() > 4 ? data[4] : 0;
        // The order matters: the size test comes before the indexed bytes, and the length limit
        // before `data[6 + length]`. With length 3 the payload is in bytes 6 to 8 and the closing
        // sentinel in byte 9. Length 0 has both sentinels side by side and empties the slot.
        if (data.size() != usbc::kSlotReportSize || data[1] != usbc::kSlotWriteMagic ||
            data[2] >= usbc::kSlotCount || length > usbc::kMaxSlotPayload || data[5] != kSentinel ||
            data[6 + length] != kSentinel) {
            return stall("malformed factory-slot write");
        }
        config_.slots[data[2]].assign(data.begin() + 6,
                                      data.begin() + 6 + static_cast<std::ptrdiff_t>(length));
        return std::nullopt;
    }
    return stall(fmt::format("unknown feature report {:#04x}", data[0]));
}

std::expected<std::vector<std::uint8_t>, HidError> UsbcUnit::feature_reply(
    std::uint8_t report_id) const {
    if (report_id == usbc::kIdentityReport) return identity_report_locked();
    if (report_id != usbc::kSlotReadReport) {
        return std::unexpected(stall(fmt::format("unknown feature report {:#04x}", report_id)));
    }
    std::vector<std::uint8_t> reply(usbc::kSlotReportSize, 0);
    // A copy, so that the resize below changes the reply and not the stored slot. A larger
    // configured size pads with zeros, a smaller one cuts the end off.
    auto payload = config_.slots[selected_slot_];
    if (const auto& size = config_.slot_read_size;
        size && size->first == selected_slot_ && !payload.empty())
        payload.resize(size->second, 0);
    reply[0] = usbc::kSlotReadReport;
    reply[1] = usbc::kSlotReadMagic;
    reply[2] = selected_slot_;
    // An empty slot is answered with length 0 and no sentinels, so bytes 3 onwards stay zero.
    if (!payload.empty()) {
        reply[4] = static_cast<std::uint8_t>(payload.size());
        reply[5] = kSentinel;
        std::copy(payload.begin(), payload.end(), reply.begin() + 6);
        if (config_.corrupt_slot == selected_slot_) {
            // Only the payload is inverted, 0x0F becoming 0xF0; the length and sentinels stay
            // right, so the reply still looks well formed.
            for (std::size_t i = 0; i < payload.size(); ++i) reply[6 + i] = ~reply[6 + i];
        }
        reply[6 + payload.size()] = kSentinel;
    }
    return reply;
}

// Comparing counts is enough because flash_row_written lets in only rows that belong to the
// alternate image. The result is that image's meta row, the form restore_update_locked takes back.
std::optional<std::size_t> UsbcUnit::complete_update_locked() const {
    const auto& target = alternate_rows(config_.active_image);
    if (rows_written_.size() != target.rows()) return std::nullopt;
    return target.meta;
}

void UsbcUnit::restore_update_locked(std::optional<std::size_t> meta_row) {
    rows_written_.clear();
    const auto& target = alternate_rows(config_.active_image);
    if (meta_row != target.meta) return;
    for (std::size_t row = target.first; row <= target.last; ++row)
        rows_written_.insert(static_cast<std::uint16_t>(row));
    rows_written_.insert(static_cast<std::uint16_t>(target.meta));
}

void UsbcUnit::boot() {
    // Works once: the flag is cleared as it is read, so the next boot is an ordinary one. It goes
    // before any update, whose rows are forgotten.
    if (std::exchange(config_.return_in_bootloader, false)) {
        rows_written_.clear();
        config_.active_image = ActiveImage::Bootloader;
        ORVIK_INFO(kLogTarget, "{}: booting the boot loader as configured", config_.path);
        return;
    }
    // Emptied before any decision, so an update that is not taken is not tried again at the next
    // boot; the host has to send all its rows anew.
    const auto written = std::exchange(rows_written_, {});
    if (written.empty()) return;  // no update since the last boot
    if (config_.update_not_taken) {
        ORVIK_INFO(kLogTarget, "{}: keeping the running image as configured", config_.path);
        return;
    }
    const auto& target = alternate_rows(config_.active_image);
    if (written.size() != target.rows()) {
        ORVIK_WARN(kLogTarget, "{}: image {} incomplete ({} of {} rows), keeping the running image",
                   config_.path, target.index + 1, written.size(), target.rows());
        return;
    }
    const auto version = meta_version(flash_[target.meta]);
    if (!version) {
        ORVIK_WARN(kLogTarget, "{}: meta row {} is not valid, keeping the running image",
                   config_.path, target.meta);
        return;
    }
    // From here on the other image is the alternate one, so the next update goes to the rows of
    // the image that ran until now.
    config_.active_image = target.image;
    config_.fw_version[target.index] = *version;
    ORVIK_INFO(kLogTarget, "{}: booting image {}", config_.path, target.index + 1);
}

// Once the host has written a page, the unit shows the pages from the first up to the highest one
// written; until then it shows an EDID built from its configuration.
std::vector<std::uint8_t> UsbcUnit::presented_edid_locked() const {
    if (edid_pages_written_ > 0) {
        return {edid_.begin(), edid_.begin() + static_cast<std::ptrdiff_t>(edid_pages_written_ *
                                                                           usbc::kEdidPageSize)};
    }
    // The unit's own EDID: its name, the maker's ID, its product code and default serial, week
    // 0 of 2019, and its default resolution on a 400 mm x 300 mm screen at 60 Hz.
    edid::EdidBuilder builder;
    auto r = builder.set_monitor_name("Nyra USBC");
    // Each step runs only if the one before succeeded, so `r` holds the first error. On failure an
    // empty EDID is returned.
    if (r) {
        r = builder.set_vendor_data(
            {"ZKR", config_.product_id, config_.default_edid_serial, 0, 2019});
    }
    if (r)
        r = builder.set_detailed_timing(
            {config_.default_width, config_.default_height, 400, 300, 60.0});
    if (!r) {
        ORVIK_ERROR(kLogTarget, "Default EDID of {} cannot be built: {}", config_.path,
                    edid::to_string(r.error()));
        return {};
    }
    return {builder.bytes().begin(), builder.bytes().end()};
}

}  // namespace nyra::sim
