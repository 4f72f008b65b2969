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
#include <functional>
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

namespace nyra::sim {

/// Which exchange of a multi-packet transfer a fault aims at.
enum class DdcPacket : std::uint8_t {
    Any,     // any exchange on the code (the only kind on codes without transfers)
    Length,  // the length word
    Data,    // a data word
    Final,   // the final (checksum) word
};

/// One exchange that fails once.
struct DdcExchangeFailure {
    enum class Op : std::uint8_t { Read, Write };
    Op op = Op::Read;
    std::uint8_t code = 0;
    DdcPacket packet = DdcPacket::Any;

    friend bool operator==(const DdcExchangeFailure&, const DdcExchangeFailure&) = default;
};

/// Faults a DDC unit can be told to show; several at once.
struct DdcFaults {
    /// The unit drops off the bus once it has answered packet number N (from 1, the length word
    /// being the first) of a multi-packet read or write; it comes back after `reset_absence`.
    std::optional<std::size_t> drop_after_packet;
    /// Every multi-packet read answers a final word whose XOR of the bytes is inverted.
    bool corrupt_checksum = false;
    /// The probe (0xE0) answers this value instead of the unit's own.
    std::optional<std::uint16_t> probe_answer;
    /// Each entry fails the next exchange it matches once, with an I/O error, and is used up;
    /// the unit stays on the bus. A failed read lost its reply after the unit answered (the unit
    /// has moved on in its transfer); a failed write never reached the unit.
    std::vector<DdcExchangeFailure> fail_once;
    /// The next multi-packet read answers this length word, and that transfer ends with it.
    std::optional<std::uint16_t> length_word;
    /// The identity block (0xE1) is this long: cut short, or padded with zero bytes.
    std::optional<std::size_t> identity_size;
    /// Reads of this factory slot answer its payload with every byte inverted.
    std::optional<std::uint8_t> corrupt_slot;
    /// Reads of factory slot `first` answer `second` bytes: its payload cut short, or followed by
    /// zero bytes (a slot that holds nothing still answers nothing).
    std::optional<std::pair<std::uint8_t, std::size_t>> slot_read_size;
    /// The host drives the unit's monitor at this size, not at the EDID's timing.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> monitor_mode;
    /// After a display-mode change the unit never comes back.
    bool never_return_after_display_change = false;
    /// After a reset the unit never comes back.
    bool never_return_after_reset = false;
    /// The next reset brings the unit back running its boot loader.
    bool return_in_bootloader = false;

    friend bool operator==(const DdcFaults&, const DdcFaults&) = default;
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

/// One multi-packet write the unit received, and whether it acted on it.
struct DdcTransfer {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> bytes;
    bool accepted = false;
    /// Why the unit dropped it (empty when accepted).
    std::string reason;

    friend bool operator==(const DdcTransfer&, const DdcTransfer&) = default;
};

/// One Get or Set VCP Feature the unit received, at its instant on the bench's clock.
struct DdcExchange {
    enum class Op : std::uint8_t { Read, Write };
    Op op = Op::Read;
    std::uint8_t code = 0;
    /// The value written, or the value a read answered (0 when it failed).
    std::uint16_t value = 0;
    orvik_core::Instant time{};
    /// The host saw an I/O error (the unit was off the bus, or a fault).
    bool failed = false;
    /// A write the unit took but ignored, and why. A Set VCP Feature has no reply, so the host
    /// never learns of it.
    std::string dropped;

    friend bool operator==(const DdcExchange&, const DdcExchange&) = default;
};

/// What a DDC unit keeps across a restart of the bench (state.hpp).
struct DdcUnitState {
    nyra::device::ActiveImage active_image = nyra::device::ActiveImage::Image1;
    std::array<nyra::device::FirmwareVersion, 2> fw_version{};
    std::array<std::vector<std::uint8_t>, 4> slots{};
    std::string name;
    std::uint32_t serial = 0;
    std::uint16_t product_id = 0;
    edid::SimpleScreen screen{};
    std::map<std::uint16_t, std::vector<std::uint8_t>> flash;
    /// The image not running was erased and all of it written since the boot: a reset switches.
    bool update_complete = false;

    friend bool operator==(const DdcUnitState&, const DdcUnitState&) = default;
};

/// Thread-safe.
class DdcUnit final : public orvik_monitor::DdcChannel,
                      public std::enable_shared_from_this<DdcUnit> {
  public:
    static constexpr std::uint16_t kProbeAnswer = ddc_vcp::kProbeAnswer;
    static constexpr std::size_t kFlashPageSize = ddc_vcp::kFlashPageSize;

    /// A unit that is not plugged into a host (its exchanges work, nothing is shown).
    explicit DdcUnit(DdcUnitConfig config);
    /// A unit whose monitor lives on `host`. `clock` must outlive the unit and be the host's
    /// clock too: the unit answers again, and its monitor is back on the host, at the same
    /// instant of it. Make the unit with std::make_shared.
    DdcUnit(DdcUnitConfig config, std::weak_ptr<orvik_monitor::sim::SimHost> host,
            orvik_core::Clock& clock);

    /// Plugs the monitor into the host with the unit's current EDID.
    void start();
    /// What the unit would keep across a restart; `restore` puts it back (before `start`).
    DdcUnitState state() const;
    void restore(const DdcUnitState& state);
    /// Called, without the unit's lock, after every command the unit acted on (a transfer once
    /// whole).
    void on_change(std::function<void()> changed);

    /// The 56-byte identity block the unit sends for 0xE1.
    std::vector<std::uint8_t> identity_block() const;
    /// The EDID the monitor shows now.
    std::expected<std::vector<std::uint8_t>, edid::BuildError> edid() const;
    /// Every Get and Set VCP Feature received, in order, with its time.
    std::vector<DdcExchange> exchanges() const;
    void clear_exchanges();
    /// The codes of the Get VCP Features in exchanges(), and the codes and values of the Set VCP
    /// Features, in order.
    std::vector<std::uint8_t> reads() const;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> writes() const;
    /// Every multi-packet write completed, in order.
    std::vector<DdcTransfer> transfers() const;
    nyra::device::ActiveImage active_image() const;
    std::vector<std::uint8_t> slot(std::size_t index) const;
    /// A flash page's 64 bytes (0xFF when erased or never written).
    std::vector<std::uint8_t> flash_page(std::uint16_t page) const;
    /// Pages whose write (0xE5) or erase (0xEC) the unit refused, in order: pages of the running
    /// image or of the boot loader.
    std::vector<std::uint16_t> refused_pages() const;
    std::size_t resets() const;
    /// Whether the unit answers now (false while its monitor is gone).
    bool present() const;
    const std::string& monitor_name() const { return config_.monitor; }

    DdcFaults faults() const;
    /// Replaces the unit's faults; a change of `monitor_mode` shows at the next plug-in.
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
        bool forever = false;                         // and never come back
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
    /// Decrypts pages `first_page` to `last_page` in place with the bench key
    /// (bench_cipher.hpp); an erased page counts as 64 × 0xFF of ciphertext.
    void decrypt_image(std::uint16_t first_page, std::uint16_t last_page);
    void boot();
    bool update_complete_locked() const;
    void restore_update_locked(bool complete);

    orvik_core::Instant now() const;

    // The framing; called with the lock held.
    DdcPacket read_stage(std::uint8_t code) const;
    DdcPacket write_stage(std::uint8_t code) const;
    /// Uses up the first fault of `fail_once` that matches.
    bool take_failure(DdcExchangeFailure::Op op, std::uint8_t code, DdcPacket stage);
    std::uint16_t next_word(std::uint8_t code);
    CommandResult receive(std::uint8_t code, std::uint16_t word, Effect& effect);
    void count_packet(Effect& effect);

    // On and off the bus; called without the lock.
    void leave(orvik_core::Duration absence, bool forever);
    void show_edid();

    DdcUnitConfig config_;
    std::weak_ptr<orvik_monitor::sim::SimHost> host_;

    const orvik_core::Clock* clock_ = nullptr;
    mutable std::mutex mutex_;
    BusPresence presence_;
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
    std::vector<DdcExchange> exchanges_;
    std::vector<DdcTransfer> transfers_;
    std::size_t resets_ = 0;
    std::function<void()> changed_;
};

}  // namespace nyra::sim
