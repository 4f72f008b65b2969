#pragma once
// An emulated HDMI or mDP unit behind its monitor's DDC/CI channel. It answers the standard VCP
// codes a monitor answers (brightness 0x10, contrast 0x12, ...) and the vendor codes 0xE0-0xF0
// (ddc_vendor_commands.hpp), with the multi-packet framing of ddc_framing.hpp. Its monitor sits
// on the virtual host with the EDID the unit's settings make; while the unit is off the bus
// (after a reset or a display-mode change, until the absence has passed on the bench's clock)
// the monitor is gone and every exchange fails with an I/O error.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <edid/builder.hpp>
#include <nyra/device/info.hpp>
#include <orvik_core/clock.hpp>
#include <orvik_monitor/ddc.hpp>
#include <orvik_monitor/sim_host.hpp>

#include "nyra_sim/ddc_framing.hpp"
#include "nyra_sim/ddc_vendor_commands.hpp"
#include "nyra_sim/presence.hpp"
#include "nyra_sim/return_timing.hpp"

namespace nyra::sim {

/// Faults a DDC unit can be told to show.
struct DdcFaults {
    /// The unit drops off the bus once it has answered packet number N (from 1, the length word
    /// being the first) of a multi-packet read or write; it comes back after `reset_absence`.
    std::optional<std::size_t> drop_after_packet;
    /// Every multi-packet read answers a final word whose XOR of the bytes is inverted.
    bool corrupt_checksum = false;
    /// The probe (0xE0) answers this value instead of the unit's own.
    std::optional<std::uint16_t> probe_answer;
};

struct DdcUnitConfig {
    nyra::device::UnitType unit_type = nyra::device::UnitType::Hdmi;
    nyra::device::ActiveImage active_image = nyra::device::ActiveImage::Image1;
    std::uint32_t silicon_id = 0x2E0B1170;
    nyra::device::FirmwareVersion bootloader_version{1, 0, 0, 3, 0x1a2b};
    std::array<nyra::device::FirmwareVersion, 2> fw_version{
        nyra::device::FirmwareVersion{1, 4, 0, 12, 0x5e11}, nyra::device::FirmwareVersion{}};
    nyra::device::u128 nyra_id = 0x00C0FFEE87654321;
    std::array<std::vector<std::uint8_t>, 4> slots{};

    /// The monitor the unit sits behind and what its EDID says.
    std::string monitor = "HDMI-1";
    std::string name = "Nyra Zero";
    std::uint32_t serial = 10000;
    std::uint16_t product_id = 500;
    edid::SimpleScreen screen{{1024, 768}, edid::kTestScreenSizeMm, edid::kTestScreenRefreshHz};

    /// How long the monitor is gone after a reset, and after a display-mode change.
    orvik_core::Duration reset_absence = std::chrono::seconds(2);
    orvik_core::Duration display_absence = std::chrono::milliseconds(500);

    DdcFaults faults;
};

/// The EDID a monitor with these settings shows, or why none can be built.
std::expected<std::vector<std::uint8_t>, edid::BuildError> monitor_edid(
    const DdcUnitConfig& config);

/// One multi-packet write the unit received, and whether it accepted it.
struct DdcTransfer {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> bytes;
    bool accepted = false;

    friend bool operator==(const DdcTransfer&, const DdcTransfer&) = default;
};

/// Thread-safe.
class DdcUnit final : public orvik_monitor::DdcChannel,
                      public std::enable_shared_from_this<DdcUnit> {
  public:
    static constexpr std::uint16_t kProbeAnswer = 0x0511;
    static constexpr std::size_t kFlashPageSize = ddc_vcp::kFlashPageSize;

    /// A unit that is not plugged into a host (its exchanges work, nothing is shown).
    explicit DdcUnit(DdcUnitConfig config);
    /// A unit whose monitor lives on `host`. `clock` must outlive the unit; `timer` brings the
    /// monitor back after an absence (without one the monitor stays gone, though the unit
    /// answers again once the absence has passed). Make the unit with std::make_shared.
    DdcUnit(DdcUnitConfig config, std::weak_ptr<orvik_monitor::sim::SimHost> host,
            orvik_core::Clock& clock, std::weak_ptr<ReturnTimer> timer);

    /// Plugs the monitor into the host with the unit's current EDID.
    void start();

    /// The 56-byte identity block the unit sends for 0xE1.
    std::vector<std::uint8_t> identity_block() const;
    /// The EDID the monitor shows now.
    std::expected<std::vector<std::uint8_t>, edid::BuildError> edid() const;
    /// Codes of every Get and Set VCP Feature received, in order.
    std::vector<std::uint8_t> reads() const;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> writes() const;
    /// Every multi-packet write completed, in order.
    std::vector<DdcTransfer> transfers() const;
    std::vector<std::uint8_t> slot(std::size_t index) const;
    /// A flash page's 64 bytes (0xFF when erased or never written).
    std::vector<std::uint8_t> flash_page(std::uint16_t page) const;
    /// The image the unit runs; it changes only at a reset (ddc_vendor_commands.hpp).
    nyra::device::ActiveImage active_image() const;
    /// Pages whose write (0xE5) or erase (0xEC) the unit refused, in order: pages of the running
    /// image or of the boot loader.
    std::vector<std::uint16_t> refused_pages() const;
    std::size_t resets() const;
    /// Whether the unit answers now (false while its monitor is gone).
    bool present() const;
    const std::string& monitor_name() const { return config_.monitor; }

    void set_faults(DdcFaults faults);

  protected:
    std::expected<orvik_monitor::VcpValue, orvik_monitor::DdcError> get_vcp(
        std::uint8_t code) override;
    std::expected<void, orvik_monitor::DdcError> set_vcp(std::uint8_t code,
                                                         std::uint16_t value) override;
    std::expected<std::string, orvik_monitor::DdcError> capabilities_string() override;

  private:
    /// What a vendor command asks of the unit besides changing its own state.
    struct Effect {
        bool edid_changed = false;
        std::optional<orvik_core::Duration> absence;  // leave the bus for this long
    };
    using CommandResult = std::expected<void, orvik_monitor::DdcError>;

    // The vendor commands (ddc_vendor_commands.cpp); called with the lock held.
    std::vector<std::uint8_t> read_block(std::uint8_t code) const;
    CommandResult transfer(std::uint8_t code, const std::vector<std::uint8_t>& bytes,
                           Effect& effect);
    CommandResult single(std::uint8_t code, std::uint16_t value, Effect& effect);
    // The flash; called with the lock held.
    CommandResult flash_write(std::uint16_t page, std::span<const std::uint8_t> data);
    CommandResult flash_erase(std::uint16_t page);
    void erase_alternate_image();
    void boot();

    // The framing; called with the lock held.
    std::uint16_t next_word(std::uint8_t code);
    CommandResult receive(std::uint8_t code, std::uint16_t word, Effect& effect);
    void count_packet(Effect& effect);

    // On and off the bus; called without the lock.
    void leave(orvik_core::Duration absence);
    void come_back(std::uint64_t generation);
    void show_edid();

    DdcUnitConfig config_;
    std::weak_ptr<orvik_monitor::sim::SimHost> host_;
    std::weak_ptr<ReturnTimer> timer_;

    mutable std::mutex mutex_;
    BusPresence presence_;
    bool shown_ = false;  // the monitor is on the host
    std::map<std::uint8_t, std::uint16_t> standard_;
    std::map<std::uint8_t, ddc_framing::Outgoing> outgoing_;  // reads in progress, by code
    std::map<std::uint8_t, ddc_framing::Incoming> incoming_;  // writes in progress, by code
    std::size_t packets_ = 0;  // packets of the multi-packet exchange in progress
    std::uint8_t selected_slot_ = 0;
    std::array<std::optional<std::vector<std::uint8_t>>, 4> cache_{};
    std::map<std::uint16_t, std::vector<std::uint8_t>> flash_;
    bool image_erased_ = false;           // the image not running was erased since the boot
    std::set<std::uint16_t> pages_done_;  // its pages written or erased since then
    std::vector<std::uint16_t> refused_pages_;
    std::vector<std::uint8_t> reads_;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> writes_;
    std::vector<DdcTransfer> transfers_;
    std::size_t resets_ = 0;
};

}  // namespace nyra::sim
