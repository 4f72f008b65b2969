#pragma once
// An emulated HDMI or mDP unit behind its monitor's DDC/CI channel. It answers the standard VCP
// reads a monitor answers (brightness 0x10, contrast 0x12, ...), the probe 0xE0 and the
// multi-packet reads of the identity block (0xE1) and the selected factory slot (0xE8, selected
// with 0xE9): a read of the code gives the length word, then one word per two bytes, then the
// checksum word (XOR of the bytes · 256 + 0x6A), and the next read starts over. Writes of the
// vendor codes other than the slot selection are accepted and ignored.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include <nyra/device/info.hpp>
#include <orvik_monitor/ddc.hpp>

namespace nyra::sim {

struct DdcUnitConfig {
    nyra::device::UnitType unit_type = nyra::device::UnitType::Hdmi;
    nyra::device::ActiveImage active_image = nyra::device::ActiveImage::Image1;
    std::uint32_t silicon_id = 0x2E0B1170;
    nyra::device::FirmwareVersion bootloader_version{1, 0, 0, 3, 0x1a2b};
    std::array<nyra::device::FirmwareVersion, 2> fw_version{
        nyra::device::FirmwareVersion{1, 4, 0, 12, 0x5e11}, nyra::device::FirmwareVersion{}};
    nyra::device::u128 nyra_id = 0x00C0FFEE87654321;
    std::array<std::vector<std::uint8_t>, 4> slots{};
};

class DdcUnit final : public orvik_monitor::DdcChannel {
  public:
    static constexpr std::uint16_t kProbeAnswer = 0x0511;

    explicit DdcUnit(DdcUnitConfig config);

    /// The 56-byte identity block the unit sends for 0xE1.
    std::vector<std::uint8_t> identity_block() const;
    /// Codes of every Get and Set VCP Feature received, in order.
    std::vector<std::uint8_t> reads() const;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> writes() const;

  protected:
    std::expected<orvik_monitor::VcpValue, orvik_monitor::DdcError> get_vcp(
        std::uint8_t code) override;
    std::expected<void, orvik_monitor::DdcError> set_vcp(std::uint8_t code,
                                                         std::uint16_t value) override;
    std::expected<std::string, orvik_monitor::DdcError> capabilities_string() override;

  private:
    std::uint16_t next_word(std::uint8_t code, const std::vector<std::uint8_t>& bytes);

    DdcUnitConfig config_;
    mutable std::mutex mutex_;
    std::map<std::uint8_t, std::uint16_t> standard_;
    std::map<std::uint8_t, std::size_t> cursor_;  // reads made of a transfer in progress
    std::uint8_t selected_slot_ = 0;
    std::vector<std::uint8_t> reads_;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> writes_;
};

}  // namespace nyra::sim
