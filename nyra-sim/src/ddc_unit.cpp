#include "nyra_sim/ddc_unit.hpp"

#include <nyra/device/info_decode.hpp>

namespace nyra::sim {

namespace {

using orvik_monitor::DdcError;
using orvik_monitor::VcpValue;

constexpr std::uint8_t kProbe = 0xE0;
constexpr std::uint8_t kIdentity = 0xE1;
constexpr std::uint8_t kSlotData = 0xE8;
constexpr std::uint8_t kSlotSelect = 0xE9;
constexpr std::uint8_t kChecksumSeed = 0x6A;
constexpr std::uint8_t kVendorFirst = 0xE0;
constexpr std::uint8_t kVendorLast = 0xF0;
constexpr std::uint8_t kSentinel = 0xFF;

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

}  // namespace

DdcUnit::DdcUnit(DdcUnitConfig config) : config_(std::move(config)) {
    // Plausible factory values of the standard controls a monitor answers.
    standard_ = {{0x10, 80}, {0x12, 50}, {0x14, 5}, {0x60, 0x11}, {0xD6, 1}, {0xDF, 0x0201}};
}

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

std::vector<std::uint8_t> DdcUnit::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

std::vector<std::pair<std::uint8_t, std::uint16_t>> DdcUnit::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::uint16_t DdcUnit::next_word(std::uint8_t code, const std::vector<std::uint8_t>& bytes) {
    std::size_t& cursor = cursor_[code];
    const std::size_t words = bytes.size() / 2;
    std::uint16_t word = 0;
    if (cursor == 0) {
        word = static_cast<std::uint16_t>(bytes.size());
    } else if (cursor <= words) {
        const std::size_t at = 2 * (cursor - 1);
        word = static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
    } else {
        std::uint8_t x = 0;
        for (std::size_t i = 0; i < 2 * words; ++i) x ^= bytes[i];
        word = static_cast<std::uint16_t>((x << 8) | kChecksumSeed);
        cursor = 0;
        return word;
    }
    ++cursor;
    return word;
}

std::expected<VcpValue, DdcError> DdcUnit::get_vcp(std::uint8_t code) {
    std::lock_guard lock(mutex_);
    reads_.push_back(code);
    if (code == kProbe) return VcpValue{0, 0xFFFF, kProbeAnswer};
    if (code == kIdentity) return VcpValue{0, 0xFFFF, next_word(code, identity_block())};
    if (code == kSlotData) {
        const auto& payload = config_.slots[selected_slot_];
        std::vector<std::uint8_t> block;
        if (!payload.empty()) {
            block.push_back(static_cast<std::uint8_t>(payload.size() + 3));
            block.push_back(kSentinel);
            block.insert(block.end(), payload.begin(), payload.end());
            block.push_back(kSentinel);
        }
        return VcpValue{0, 0xFFFF, next_word(code, block)};
    }
    if (auto it = standard_.find(code); it != standard_.end()) {
        return VcpValue{0, 100, it->second};
    }
    if (code >= kVendorFirst && code <= kVendorLast) return VcpValue{0, 0xFFFF, 0};
    return std::unexpected(DdcError{DdcError::Kind::UnsupportedFeature, 0, code, {}});
}

std::expected<void, DdcError> DdcUnit::set_vcp(std::uint8_t code, std::uint16_t value) {
    std::lock_guard lock(mutex_);
    writes_.emplace_back(code, value);
    if (code == kSlotSelect && value < config_.slots.size()) {
        selected_slot_ = static_cast<std::uint8_t>(value);
        cursor_.erase(kSlotData);
        return {};
    }
    if (auto it = standard_.find(code); it != standard_.end()) {
        it->second = value;
        return {};
    }
    if (code >= kVendorFirst && code <= kVendorLast) return {};
    return std::unexpected(DdcError{DdcError::Kind::UnsupportedFeature, 0, code, {}});
}

std::expected<std::string, DdcError> DdcUnit::capabilities_string() {
    return std::string(
        "(prot(monitor)type(lcd)model(Nyra Zero)cmds(01 02 03 0C F3)"
        "vcp(10 12 14(05 06 08) 60(11 0F) D6(01 04) DF E0 E1 E2 E4 E5 E6 E7 E8 E9 EA EB EC EF "
        "F0)mccs_ver(2.1))");
}

}  // namespace nyra::sim
