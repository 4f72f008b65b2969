// What each vendor code does on a DDC unit (the list is in ddc_vendor_commands.hpp).

#include "nyra_sim/ddc_vendor_commands.hpp"

#include <fmt/format.h>
#include <nyra/device/info_decode.hpp>

#include "nyra_sim/ddc_unit.hpp"

namespace nyra::sim {

namespace {

using orvik_monitor::DdcError;

constexpr std::size_t kMaxSlotBlock = 61 + 3;
constexpr std::uint8_t kSentinel = 0xFF;
constexpr std::size_t kScreenSize = 10;
constexpr std::size_t kWordSize = 4;  // serial and product id
// The two flash regions an update writes: the one the running image does not occupy.
constexpr std::uint16_t kLowRegionFirst = 32;
constexpr std::uint16_t kLowRegionLast = 510;
constexpr std::uint16_t kHighRegionFirst = 512;
constexpr std::uint16_t kHighRegionLast = 990;

void put_le(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_version(std::vector<std::uint8_t>& out, std::size_t at,
                 const nyra::device::FirmwareVersion& v) {
    namespace dv = nyra::device::info::ddc_version;
    put_le(out, at + dv::kGitSha1, v.git_sha1, 4);
    out[at + dv::kMajor] = v.major;
    out[at + dv::kMinor] = v.minor;
    out[at + dv::kRevision] = v.revision;
    put_le(out, at + dv::kBuild, v.build, 4);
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
    return 0xFF;
}

DdcError refused(std::uint8_t code, std::string detail) {
    return DdcError{DdcError::Kind::InvalidReply, 0, code, std::move(detail)};
}

std::uint32_t big_endian32(const std::vector<std::uint8_t>& b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
}

std::uint16_t big_endian16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

}  // namespace

std::vector<std::uint8_t> DdcUnit::identity_block() const {
    namespace b = nyra::device::info::ddc_block;
    std::vector<std::uint8_t> out(b::kSize, 0);
    out[b::kActiveImage] = image_byte(config_.active_image);
    put_le(out, b::kSiliconId, config_.silicon_id, 4);
    put_version(out, b::kBootloaderVersion, config_.bootloader_version);
    put_version(out, b::kFwVersion0, config_.fw_version[0]);
    put_version(out, b::kFwVersion1, config_.fw_version[1]);
    for (std::size_t i = 0; i < 16; ++i) {
        out[b::kNyraId + i] = static_cast<std::uint8_t>(config_.nyra_id >> (8 * i));
    }
    out[b::kUnitType] = static_cast<std::uint8_t>(config_.unit_type);
    return out;
}

std::vector<std::uint8_t> DdcUnit::read_block(std::uint8_t code) const {
    if (code == ddc_vcp::kIdentity) {
        auto block = identity_block();
        if (config_.faults.identity_size) block.resize(*config_.faults.identity_size, 0);
        return block;
    }
    std::vector<std::uint8_t> block;
    if (const auto& payload = config_.slots[selected_slot_]; !payload.empty()) {
        block.push_back(static_cast<std::uint8_t>(payload.size() + 3));
        block.push_back(kSentinel);
        const bool corrupt = config_.faults.corrupt_slot == selected_slot_;
        for (const auto b : payload) block.push_back(corrupt ? static_cast<std::uint8_t>(~b) : b);
        block.push_back(kSentinel);
    }
    return block;
}

DdcUnit::CommandResult DdcUnit::transfer(std::uint8_t code, const std::vector<std::uint8_t>& bytes,
                                         Effect& effect) {
    auto size_is = [&](std::size_t n) -> CommandResult {
        if (bytes.size() == n) return {};
        return std::unexpected(
            refused(code, fmt::format("{} bytes where {} are expected", bytes.size(), n)));
    };
    const DdcUnitConfig before = config_;
    switch (code) {
        case ddc_vcp::kScreen:
            if (auto r = size_is(kScreenSize); !r) return r;
            config_.screen = {{big_endian16(bytes, 4), big_endian16(bytes, 6)},
                              {big_endian16(bytes, 0), big_endian16(bytes, 2)},
                              big_endian16(bytes, 8)};
            break;
        case ddc_vcp::kSerial:
            if (auto r = size_is(kWordSize); !r) return r;
            config_.serial = big_endian32(bytes);
            break;
        case ddc_vcp::kName:
            config_.name.assign(bytes.begin(), bytes.end());
            break;
        case ddc_vcp::kProductId:
            if (auto r = size_is(kWordSize); !r) return r;
            config_.product_id = static_cast<std::uint16_t>(big_endian32(bytes));
            break;
        case ddc_vcp::kFlashPage:
            if (auto r = size_is(2 + ddc_vcp::kFlashPageSize); !r) return r;
            flash_[big_endian16(bytes, 0)].assign(bytes.begin() + 2, bytes.end());
            return {};
        case ddc_vcp::kSlotData:
            if (bytes.size() < 3 || bytes.size() > kMaxSlotBlock || bytes[0] != bytes.size() ||
                bytes[1] != kSentinel || bytes.back() != kSentinel) {
                return std::unexpected(refused(code, "malformed factory-slot block"));
            }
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

DdcUnit::CommandResult DdcUnit::single(std::uint8_t code, std::uint16_t value, Effect& effect) {
    switch (code) {
        case ddc_vcp::kDisplayMode:
            if ((value & 0xFF) != ddc_vcp::kDisplayModeMarker || (value >> 8) > 2) {
                return std::unexpected(refused(code, fmt::format("display mode {:#06x}", value)));
            }
            effect.absence = config_.display_absence;
            effect.forever = config_.faults.never_return_after_display_change;
            break;
        case ddc_vcp::kReset:
            ++resets_;
            effect.absence = config_.reset_absence;
            if (std::exchange(config_.faults.return_in_bootloader, false)) {
                config_.active_image = nyra::device::ActiveImage::Bootloader;
            }
            break;
        case ddc_vcp::kEraseImage: {
            const bool running_image2 = config_.active_image == nyra::device::ActiveImage::Image2;
            const std::uint16_t from = running_image2 ? kLowRegionFirst : kHighRegionFirst;
            const std::uint16_t to = running_image2 ? kLowRegionLast : kHighRegionLast;
            flash_.erase(flash_.lower_bound(from), flash_.upper_bound(to));
            break;
        }
        case ddc_vcp::kSlotSelect:
            if (value >= config_.slots.size()) {
                return std::unexpected(refused(code, fmt::format("no factory slot {}", value)));
            }
            selected_slot_ = static_cast<std::uint8_t>(value);
            outgoing_.erase(ddc_vcp::kSlotData);  // a slot read in progress starts over
            break;
        case ddc_vcp::kSlotSave:
            if (auto& cached = cache_[selected_slot_]) {
                config_.slots[selected_slot_] = std::move(*cached);
                cached.reset();
            }
            break;
        case ddc_vcp::kErasePage:
            flash_.erase(value);
            break;
        default:
            break;
    }
    return {};
}

}  // namespace nyra::sim
