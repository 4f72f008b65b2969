// What each vendor code does on a DDC unit (the list is in ddc_vendor_commands.hpp).

#include "nyra_sim/ddc_vendor_commands.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>

#include "nyra_sim/bench_cipher.hpp"
#include "nyra_sim/ddc_unit.hpp"
#include "nyra_sim/log_target.hpp"

namespace nyra::sim {

namespace {

using orvik_monitor::DdcError;

using ddc_vcp::kMaxSlotBlock;
using ddc_vcp::kScreenSize;
using ddc_vcp::kWordSize;
// Frames the payload of a factory-slot block: read_block writes it at byte 1 and as the last byte,
// and transfer refuses a block without both.
constexpr std::uint8_t kSentinel = 0xFF;
// Where the two images live in the flash, and the image header the unit checks before it
// boots one (ddc_vendor_commands.hpp).
struct ImageSlot {
    // Both ends are inclusive, which is why pages() adds 1 and boot() compares its count with that
    // result.
    std::uint16_t first_page;
    std::uint16_t last_page;
    std::size_t index;  // into the identity block's versions
    nyra::device::ActiveImage image;

    bool holds(std::uint16_t page) const { return page >= first_page && page <= last_page; }
    std::size_t pages() const { return std::size_t{last_page} - first_page + 1; }
};
// Both slots span 479 pages: 510 - 32 + 1 and 990 - 512 + 1. Page 511 belongs to neither, so a
// write or erase there is refused whichever image runs.
constexpr ImageSlot kImage1Slot{32, 510, 0, nyra::device::ActiveImage::Image1};
constexpr ImageSlot kImage2Slot{512, 990, 1, nyra::device::ActiveImage::Image2};
constexpr std::size_t kHeaderMajor = 0xC4;
constexpr std::size_t kHeaderMinor = 0xC5;
constexpr std::size_t kHeaderRevision = 0xC6;
constexpr std::size_t kHeaderBuild = 0xC7;   // u32, little-endian
constexpr std::size_t kHeaderLength = 0xDA;  // u32, little-endian
constexpr std::size_t kHeaderEnd = 0xDE;
// Rounds up, so a page that the header only partly fills is still read whole by boot().
constexpr std::size_t kHeaderPages =
    (kHeaderEnd + ddc_vcp::kFlashPageSize - 1) / ddc_vcp::kFlashPageSize;
// From an image's first page to the next image's.
constexpr std::size_t kMaxImageLength = 480 * ddc_vcp::kFlashPageSize;

/// The image the unit does not run: the only one a host may change.
const ImageSlot& alternate_slot(nyra::device::ActiveImage running) {
    // Bootloader and Invalid fall in with Image1 here: unless image 2 runs, the host may change
    // pages 512 to 990.
    return running == nyra::device::ActiveImage::Image2 ? kImage1Slot : kImage2Slot;
}

// Reads four bytes from `at` without a bounds check, so the caller must supply a long enough span.
// Bytes 01 02 00 00 give 0x0201, or 513.
std::uint32_t little_endian32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) |
           (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 3]} << 24);
}

/// The version of a plain image whose header (its first bytes, at least up to 0xDE) states a
/// length the unit can boot; none otherwise.
std::optional<nyra::device::FirmwareVersion> plain_image_version(
    std::span<const std::uint8_t> header) {
    const std::uint32_t length = little_endian32(header, kHeaderLength);
    // The length is the one field that tells a plain image from other data. An erased header reads
    // 0xFFFFFFFF here and is rejected, and so is a length too short to cover the header itself.
    if (length < kHeaderEnd || length > kMaxImageLength) return std::nullopt;
    nyra::device::FirmwareVersion version;
    version.major = header[kHeaderMajor];
    version.minor = header[kHeaderMinor];
    version.revision = header[kHeaderRevision];
    version.build = little_endian32(header, kHeaderBuild);
    // git_sha1 is not read from the header, so it stays as the type initialises it.
    return version;
}

// Writes the lowest byte first and drops what does not fit in n bytes: 0x1234 with n = 2 becomes
// 34 12. `out` must already reach at + n, since nothing is resized, and n must not exceed 8, the
// width of v.
void put_le(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_version(std::vector<std::uint8_t>& out, std::size_t at,
                 const nyra::device::FirmwareVersion& v) {
    namespace b = ddc_vcp::identity;
    put_le(out, at + b::kVersionHash, v.git_sha1, 4);
    out[at + b::kVersionMajor] = v.major;
    out[at + b::kVersionMinor] = v.minor;
    out[at + b::kVersionRevision] = v.revision;
    put_le(out, at + b::kVersionBuild, v.build, 4);
}

std::uint8_t image_byte(nyra::device::ActiveImage image) {
    switch (image) {
        case nyra::device::ActiveImage::Bootloader:
            return 0;
        case nyra::device::ActiveImage::Image1:
            return 1;
        case nyra::device::ActiveImage::Image2:
            return 2;
        case nyra::device::ActiveImage::Invalid:
            break;
    }
    // Reached for Invalid and for a value outside the enumeration.
    return 0xFF;
}

std::uint8_t unit_type_byte(nyra::device::UnitType type) {
    switch (type) {
        case nyra::device::UnitType::Usbc:
            return 1;
        case nyra::device::UnitType::MiniDisplayPort:
            return 2;
        case nyra::device::UnitType::Hdmi:
            return 3;
        case nyra::device::UnitType::Unknown:
            break;
    }
    return 0;
}

// Builds the error for a refused command. The code travels with it, so the caller can tell which
// vendor command failed.
DdcError refused(std::uint8_t code, std::string detail) {
    return DdcError{DdcError::Kind::InvalidReply, 0, code, std::move(detail)};
}

// Reads bytes 0 to 3 unchecked; transfer calls size_is before both uses.
std::uint32_t big_endian32(const std::vector<std::uint8_t>& b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
}

// The shift happens in int, so the high byte is not lost before the cast: 07 80 gives 0x0780, or
// 1920.
std::uint16_t big_endian16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

}  // namespace

// Builds the block afresh from config_ for each call, so a reset that changed the active image or
// a version shows in the next read. Bytes that no field covers stay zero.
std::vector<std::uint8_t> DdcUnit::identity_block() const {
    namespace b = ddc_vcp::identity;
    std::vector<std::uint8_t> out(b::kSize, 0);
    out[b::kActiveImage] = image_byte(config_.active_image);
    put_le(out, b::kSiliconId, config_.silicon_id, 4);
    put_version(out, b::kBootloaderVersion, config_.bootloader_version);
    put_version(out, b::kImage1Version, config_.fw_version[0]);
    put_version(out, b::kImage2Version, config_.fw_version[1]);
    // put_le takes a 64-bit value, so the 16-byte id needs its own loop. It also puts the lowest
    // byte first.
    for (std::size_t i = 0; i < 16; ++i) {
        out[b::kUnitId + i] = static_cast<std::uint8_t>(config_.nyra_id >> (8 * i));
    }
    out[b::kUnitType] = unit_type_byte(config_.unit_type);
    return out;
}

// Answers the identity block for kIdentity and the selected factory slot for other codes. An empty
// slot gives an empty block with no framing. Data waiting in cache_ is not shown until kSlotSave
// has stored it.
std::vector<std::uint8_t> DdcUnit::read_block(std::uint8_t code) const {
    if (code == ddc_vcp::kIdentity) {
        auto block = identity_block();
        // Cuts the block short or pads it with zeros, depending on the size the fault asks for.
        if (config_.faults.identity_size) block.resize(*config_.faults.identity_size, 0);
        return block;
    }
    std::vector<std::uint8_t> block;
    // Works on a copy, so the faults below change the answer and leave the stored slot as it was.
    // A size fault has no effect on an empty slot.
    if (auto payload = config_.slots[selected_slot_]; !payload.empty()) {
        if (const auto& size = config_.faults.slot_read_size; size && size->first == selected_slot_)
            payload.resize(size->second, 0);
        // The length byte counts itself and the two sentinels: 61 payload bytes give 64. A payload
        // of 252 gives 255, the most a byte can hold.
        block.push_back(static_cast<std::uint8_t>(payload.size() + 3));
        block.push_back(kSentinel);
        // Inverts the payload only, 0x0F becoming 0xF0, so the framing still passes and the damage
        // shows up only in the content.
        const bool corrupt = config_.faults.corrupt_slot == selected_slot_;
        for (const auto b : payload) block.push_back(corrupt ? static_cast<std::uint8_t>(~b) : b);
        block.push_back(kSentinel);
    }
    return block;
}

// Applies a block write. Screen, serial, name and product id change config_ and then go through
// the EDID check at the end; flash and slot blocks return before it. A code with no case succeeds
// and changes nothing.
DdcUnit::CommandResult DdcUnit::transfer(std::uint8_t code, const std::vector<std::uint8_t>& bytes,
                                         Effect& effect) {
    auto size_is = [&](std::size_t n) -> CommandResult {
        if (bytes.size() == n) return {};
        return std::unexpected(
            refused(code, fmt::format("{} bytes where {} are expected", bytes.size(), n)));
    };
    // Kept so that a setting the EDID cannot carry can be undone after it was tried.
    const DdcUnitConfig before = config_;
    switch (code) {
        case ddc_vcp::kScreen:
            if (auto r = size_is(kScreenSize); !r) return r;
            // The two pairs are swapped on the way in: bytes 4 to 7 fill the first pair of the
            // screen and bytes 0 to 3 the second. Bytes 8 and 9 fill the last field.
            config_.screen = {{big_endian16(bytes, 4), big_endian16(bytes, 6)},
                              {big_endian16(bytes, 0), big_endian16(bytes, 2)},
                              big_endian16(bytes, 8)};
            break;
        case ddc_vcp::kSerial:
            if (auto r = size_is(kWordSize); !r) return r;
            config_.serial = big_endian32(bytes);
            break;
        case ddc_vcp::kName:
            // No length check here: a name that does not fit is caught when the EDID is built
            // below.
            config_.name.assign(bytes.begin(), bytes.end());
            break;
        case ddc_vcp::kProductId:
            if (auto r = size_is(kWordSize); !r) return r;
            // Sent as a full word, of which the low 16 bits are kept: 00 01 12 34 stores 0x1234.
            config_.product_id = static_cast<std::uint16_t>(big_endian32(bytes));
            break;
        case ddc_vcp::kFlashPage:
            if (auto r = size_is(2 + ddc_vcp::kFlashPageSize); !r) return r;
            // The first two bytes are the page number, high byte first, and the rest is the page's
            // content.
            return flash_write(big_endian16(bytes, 0), std::span(bytes).subspan(2));
        case ddc_vcp::kSlotData:
            // Three bytes is the smallest block: the length and two sentinels around an empty
            // payload. The size tests come first because bytes[0], bytes[1] and back() need those
            // bytes to exist. With two payload bytes aa bb, a valid block is 05 ff aa bb ff.
            if (bytes.size() < 3 || bytes.size() > kMaxSlotBlock || bytes[0] != bytes.size() ||
                bytes[1] != kSentinel || bytes.back() != kSentinel) {
                return std::unexpected(refused(code, "malformed factory-slot block"));
            }
            // Only caches the payload, without its length byte and sentinels; the slot changes
            // when kSlotSave comes. The cache is held per slot, so selecting another slot in
            // between does not lose it.
            cache_[selected_slot_] = std::vector<std::uint8_t>(bytes.begin() + 2, bytes.end() - 1);
            return {};
        default:
            return {};
    }
    // Screen, serial, name and product id: the monitor shows a new EDID, if one can be built.
    if (auto image = monitor_edid(config_); !image) {
        config_ = before;
        return std::unexpected(refused(code, std::string(edid::to_string(image.error()))));
    }
    effect.edid_changed = true;
    return {};
}

// Applies a command that carries one 16-bit value. What the bus should see, an absence and whether
// it lasts, goes back through `effect`; the caller has to act on it.
DdcUnit::CommandResult DdcUnit::single(std::uint8_t code, std::uint16_t value, Effect& effect) {
    switch (code) {
        case ddc_vcp::kDisplayMode:
            // The low byte must be the marker and the high byte a mode from 0 to 2, so a value
            // with 3 in its high byte is refused.
            if ((value & 0xFF) != ddc_vcp::kDisplayModeMarker || (value >> 8) > 2) {
                return std::unexpected(refused(code, fmt::format("display mode {:#06x}", value)));
            }
            effect.absence = config_.display_absence;
            effect.forever = config_.faults.never_return_after_display_change;
            break;
        case ddc_vcp::kReset:
            ++resets_;
            // The update is settled before the absence is reported, so the unit comes back already
            // running the image that boot() chose.
            boot();
            effect.absence = config_.reset_absence;
            effect.forever = config_.faults.never_return_after_reset;
            // The exchange clears the fault, so it affects one reset. It comes after boot() and
            // overrides the image picked there, though a version that boot() recorded stays.
            if (std::exchange(config_.faults.return_in_bootloader, false)) {
                config_.active_image = nyra::device::ActiveImage::Bootloader;
            }
            break;
        case ddc_vcp::kEraseImage:
            erase_alternate_image();
            break;
        case ddc_vcp::kSlotSelect:
            // Tested before the cast to 8 bits, which would otherwise turn 256 into slot 0.
            if (value >= config_.slots.size()) {
                return std::unexpected(refused(code, fmt::format("no factory slot {}", value)));
            }
            selected_slot_ = static_cast<std::uint8_t>(value);
            outgoing_.erase(ddc_vcp::kSlotData);  // a slot read in progress starts over
            break;
        case ddc_vcp::kSlotSave:
            if (auto& cached = cache_[selected_slot_]) {
                config_.slots[selected_slot_] = std::move(*cached);
                // Moving from the optional's value leaves the optional set. Without the reset, a
                // second save would store the moved-from vector over the slot; with it, saving
                // with nothing cached succeeds and does nothing.
                cached.reset();
            }
            break;
        case ddc_vcp::kErasePage:
            return flash_erase(value);
        default:
            break;
    }
    return {};
}

// ---- Flash -------------------------------------------------------------------------------------

DdcUnit::CommandResult DdcUnit::flash_write(std::uint16_t page,
                                            std::span<const std::uint8_t> data) {
    const auto& slot = alternate_slot(config_.active_image);
    if (!slot.holds(page)) {
        ORVIK_WARN(kLogTarget, "{}: refusing a write of flash page {}, outside image {}",
                   config_.monitor, page, slot.index + 1);
        // Refused writes and erases go into the same record, in the order they came.
        refused_pages_.push_back(page);
        return std::unexpected(refused(
            ddc_vcp::kFlashPage, fmt::format("page {} is not in the image being updated", page)));
    }
    flash_[page].assign(data.begin(), data.end());
    // Pages count towards an update only after an image erase. pages_done_ is a set, so writing a
    // page twice counts once.
    if (image_erased_) pages_done_.insert(page);
    return {};
}

DdcUnit::CommandResult DdcUnit::flash_erase(std::uint16_t page) {
    const auto& slot = alternate_slot(config_.active_image);
    if (!slot.holds(page)) {
        ORVIK_WARN(kLogTarget, "{}: refusing an erase of flash page {}, outside image {}",
                   config_.monitor, page, slot.index + 1);
        refused_pages_.push_back(page);
        return std::unexpected(refused(
            ddc_vcp::kErasePage, fmt::format("page {} is not in the image being updated", page)));
    }
    flash_.erase(page);
    // An erase finishes a page just as a write does, so pages that stay blank can still bring the
    // count up to the full 479.
    if (image_erased_) pages_done_.insert(page);
    return {};
}

void DdcUnit::erase_alternate_image() {
    const auto& slot = alternate_slot(config_.active_image);
    // upper_bound gives the entry after last_page, so the last page is erased too. Pages with no
    // entry already read as erased.
    flash_.erase(flash_.lower_bound(slot.first_page), flash_.upper_bound(slot.last_page));
    image_erased_ = true;
    // A new erase restarts the count, and pages finished before it must be sent again.
    pages_done_.clear();
}

bool DdcUnit::update_complete_locked() const {
    return image_erased_ && pages_done_.size() == alternate_slot(config_.active_image).pages();
}

// Brings back one of two states: nothing begun, or an image erased with its whole page range done.
// config_.active_image must be set first, because it decides which range is filled in.
void DdcUnit::restore_update_locked(bool complete) {
    image_erased_ = complete;
    pages_done_.clear();
    if (!complete) return;
    const auto& slot = alternate_slot(config_.active_image);
    for (std::uint32_t page = slot.first_page; page <= slot.last_page; ++page)
        pages_done_.insert(static_cast<std::uint16_t>(page));
}

void DdcUnit::decrypt_image(std::uint16_t first_page, std::uint16_t last_page) {
    // The counter is wider than the page number, so the loop would still end with last_page at
    // 0xFFFF, where a 16-bit counter would wrap to 0.
    for (std::uint32_t page = first_page; page <= last_page; ++page) {
        const auto number = static_cast<std::uint16_t>(page);
        auto& data = flash_[number];
        if (data.empty()) data.assign(ddc_vcp::kFlashPageSize, 0xFF);  // erased
        bench_cipher::apply(number, data);
    }
}

// Decides at reset whether the alternate image takes over. It needs an image erase, the full count
// of pages and a header with a bootable length, plain or after decryption. If one of these fails,
// the active image and its version stay as they are.
void DdcUnit::boot() {
    // Both are cleared whatever the outcome, so a rejected update is not tried again at the next
    // reset; the host has to start over with an erase.
    const bool erased = std::exchange(image_erased_, false);
    const auto done = std::exchange(pages_done_, {});
    const auto& slot = alternate_slot(config_.active_image);
    if (!erased && done.empty()) return;  // no update since the last boot
    // With 478 of the 479 pages done, the running image stays.
    if (!erased || done.size() != slot.pages()) {
        ORVIK_WARN(kLogTarget,
                   "{}: image {} incomplete ({} of {} pages), keeping the running image",
                   config_.monitor, slot.index + 1, done.size(), slot.pages());
        return;
    }
    std::vector<std::uint8_t> header;
    for (std::size_t i = 0; i < kHeaderPages; ++i) {
        const auto page = static_cast<std::uint16_t>(slot.first_page + i);
        // Starts the page as erased, so a header page missing from flash_ reads as 0xFF and the
        // later pages keep their offsets.
        header.insert(header.end(), ddc_vcp::kFlashPageSize, 0xFF);
        if (auto it = flash_.find(page); it != flash_.end())
            std::ranges::copy(it->second, header.end() - ddc_vcp::kFlashPageSize);
    }
    auto version = plain_image_version(header);
    if (!version) {
        // Not a plain image: perhaps a bench container's payload (bench_cipher.hpp).
        std::vector<std::uint8_t> decrypted = header;
        // Works on a copy, so the flash stays untouched unless the decrypted header proves
        // bootable. The cipher takes the page number, hence one call per page with the page's own
        // number.
        for (std::size_t i = 0; i < kHeaderPages; ++i) {
            bench_cipher::apply(
                static_cast<std::uint16_t>(slot.first_page + i),
                std::span(decrypted).subspan(i * ddc_vcp::kFlashPageSize, ddc_vcp::kFlashPageSize));
        }
        version = plain_image_version(decrypted);
        if (version) {
            // Stores the image in plain form, covering the full slot and not just the header pages
            // already tried.
            decrypt_image(slot.first_page, slot.last_page);
            ORVIK_INFO(kLogTarget, "{}: image {} decrypted with the bench key", config_.monitor,
                       slot.index + 1);
        }
    }
    if (!version) {
        ORVIK_WARN(kLogTarget, "{}: image {} states a length of {}, keeping the running image",
                   config_.monitor, slot.index + 1, little_endian32(header, kHeaderLength));
        return;
    }
    // From here on the other slot is the alternate one: after an update into image 2, the next
    // update goes to pages 32 to 510.
    config_.active_image = slot.image;
    config_.fw_version[slot.index] = *version;
    ORVIK_INFO(kLogTarget, "{}: booting image {}", config_.monitor, slot.index + 1);
}

}  // namespace nyra::sim
