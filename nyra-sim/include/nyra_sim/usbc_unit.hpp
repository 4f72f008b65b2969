#pragma once
// An emulated USB-C unit: it answers the HID reports of usbc_reports.hpp through the emulated
// HID library (hid_stand_in.hpp), drops off the bus after a reset or a display-mode change, and
// plugs its monitor into the virtual host while its display output is enabled. Every exchange
// it receives is recorded, so tests compare traffic byte for byte. All waits are measured on the
// injected clock. Handles opened before the unit re-enumerated fail every exchange, as a stale
// hidraw node does.

#include <array>
#include <cstddef>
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
#include <string_view>
#include <vector>

#include <nyra/device/info.hpp>
#include <nyra/hid/hid.hpp>
#include <orvik_core/clock.hpp>
#include <orvik_monitor/sim_host.hpp>

#include "nyra_sim/presence.hpp"
#include "nyra_sim/usbc_reports.hpp"

namespace nyra::sim {

/// The vendor id the station looks for by default.
inline constexpr std::uint16_t kDefaultVendorId = 0x2e8a;

/// What a USB-C unit is and how it behaves; scenarios and presets fill it.
struct UsbcUnitConfig {
    std::string path = "/dev/hidraw-sim0";
    std::uint16_t vendor_id = kDefaultVendorId;
    std::uint16_t product_id = 0x0003;
    std::string serial_number = "SIM-USBC-0001";
    std::string manufacturer = "Marovane";
    std::string product = "Nyra USB-C";
    std::uint16_t release_number = 0x0100;

    nyra::device::ActiveImage active_image = nyra::device::ActiveImage::Image1;
    std::uint32_t silicon_id = 0x2E0B1170;
    /// Versions travel packed: major and minor up to 15, build up to 65535, no source hash.
    nyra::device::FirmwareVersion bootloader_version{1, 0, 0, 3, 0};
    std::array<nyra::device::FirmwareVersion, 2> fw_version{
        nyra::device::FirmwareVersion{1, 4, 0, 12, 0},
        nyra::device::FirmwareVersion{1, 3, 0, 9, 0}};
    std::uint64_t nyra_id = 0x00C0FFEE12345678;
    /// Payloads of the factory slots (at most 61 bytes each); empty means never written.
    std::array<std::vector<std::uint8_t>, usbc::kSlotCount> slots{};

    /// Name of the monitor the unit shows on the host while its display output is enabled.
    std::string monitor_name = "USB-C-1";
    /// The screen and serial of the default EDID.
    std::uint16_t default_width = 1024;
    std::uint16_t default_height = 768;
    std::uint32_t default_edid_serial = 0;
    /// Whether the display output is enabled when the bench starts.
    bool display_enabled = false;

    /// How long the unit is off the bus after a reset, and after a display-mode change.
    orvik_core::Duration reset_absence = std::chrono::seconds(2);
    orvik_core::Duration display_absence = std::chrono::milliseconds(500);

    /// Faults: the `fail_exchange`-th exchange (from 1, counting every exchange the unit
    /// received) fails with a library error carrying `fail_message`; after a reset the unit
    /// never comes back.
    std::optional<std::size_t> fail_exchange;
    std::string fail_message = "Simulated HID failure";
    bool never_return_after_reset = false;
    /// An EDID page the unit refuses, as a stalled transfer.
    std::optional<std::size_t> refuse_edid_page;
    /// After a display-mode change the unit never comes back.
    bool never_return_after_display_change = false;
    /// The next reset brings the unit back running its boot loader.
    bool return_in_bootloader = false;
    /// A reset never boots a newly written image: the unit keeps its image and versions.
    bool update_not_taken = false;
    /// Every command to enter flash-write mode (E1 02 'P') fails with a library error and the
    /// unit stays out of that mode, so it drops the row reports that follow.
    bool refuse_flash_mode = false;
    /// The next this many opens of the unit fail although it is on the bus.
    std::size_t open_failures = 0;
    /// The identity (0xE0) and slot (0xE9) reads fill only this many bytes.
    std::optional<std::size_t> short_identity;
    std::optional<std::size_t> short_slot_read;
    /// The next feature report sent is taken only this far (the call returns this count) and
    /// the unit ignores it.
    std::optional<std::size_t> partial_send;
    /// Reads of this factory slot answer its payload with every byte inverted.
    std::optional<std::uint8_t> corrupt_slot;
    /// Reads of factory slot `first` answer `second` bytes (at most 61): its payload cut short,
    /// or followed by zero bytes (a slot that holds nothing still answers nothing).
    std::optional<std::pair<std::uint8_t, std::size_t>> slot_read_size;
    /// The host drives the unit's monitor at this size, not at the EDID's timing.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> monitor_mode;
    /// The display output never brings a monitor onto the host (a screen that stays dark).
    bool no_monitor = false;
};

/// One exchange the unit received. For a feature-report read, `bytes` is the buffer the host
/// passed in and `reply` what the unit filled; `failed` marks exchanges answered with an error.
struct Exchange {
    enum class Kind { Write, SendFeature, GetFeature };
    Kind kind = Kind::Write;
    std::uint8_t report_id = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> reply;
    bool failed = false;
    /// When the unit received it, on the bench's clock.
    orvik_core::Instant time{};

    friend bool operator==(const Exchange&, const Exchange&) = default;
};

/// What a USB-C unit keeps across a restart of the bench (state.hpp).
struct UsbcUnitState {
    nyra::device::ActiveImage active_image = nyra::device::ActiveImage::Image1;
    std::array<nyra::device::FirmwareVersion, 2> fw_version{};
    std::array<std::vector<std::uint8_t>, usbc::kSlotCount> slots{};
    std::optional<nyra::device::LedMode> led;
    bool display_enabled = false;
    /// The EDID pages written (empty: the unit presents its default EDID).
    std::vector<std::uint8_t> edid;
    std::map<std::size_t, std::vector<std::uint8_t>> flash;
    /// The meta row written since the last boot, which the next reset boots from.
    std::optional<std::size_t> meta_written;

    friend bool operator==(const UsbcUnitState&, const UsbcUnitState&) = default;
};

/// An emulated USB-C unit. Thread-safe.
class UsbcUnit {
  public:
    /// `host` (may be null) receives the unit's monitor; `clock` must outlive the unit.
    UsbcUnit(UsbcUnitConfig config, std::shared_ptr<orvik_monitor::sim::SimHost> host,
             orvik_core::Clock& clock);

    const std::string& path() const { return config_.path; }
    /// The enumeration entry of the unit.
    nyra::hid::HidDeviceInfo hid_info() const;
    /// Whether the unit is on the bus now.
    bool present() const;

    /// The 64-byte identity report the unit answers now.
    std::vector<std::uint8_t> identity_report() const;

    std::vector<Exchange> exchanges() const;
    void clear_exchanges();
    std::optional<nyra::device::LedMode> led_mode() const;
    nyra::device::ActiveImage active_image() const;
    bool display_enabled() const;
    std::vector<std::uint8_t> slot(std::size_t index) const;
    /// The EDID the unit presents at the next hot-plug.
    std::vector<std::uint8_t> edid() const;
    /// The contents of a flash row (zeros when never written).
    std::vector<std::uint8_t> flash_row(std::size_t row) const;
    /// Rows whose data report the unit refused, in order: rows of the running image, its meta
    /// row or the boot loader (usbc_reports.hpp).
    std::vector<std::uint16_t> refused_rows() const;
    std::size_t resets() const;

    /// Makes exchange number `number` (counted from 1 over the unit's life, failed ones
    /// included) fail with a library error carrying `message`.
    void fail_exchange(std::size_t number, std::string message);
    /// Makes the unit refuse EDID page `page` (none: accept every page).
    void refuse_edid_page(std::optional<std::size_t> page);

    /// Plugs the unit's monitor in when its display output starts enabled.
    void start();
    /// What the unit would keep across a restart; `restore` puts it back (before `start`).
    UsbcUnitState state() const;
    void restore(const UsbcUnitState& state);
    /// Called, without the unit's lock, after every exchange that may have changed its state.
    void on_change(std::function<void()> changed);
    /// Whether an open may go ahead now; uses up one of `open_failures`.
    bool admit_open();

    // The handle side (used by the HID stand-in's devices). `generation` is the bus generation
    // the handle was opened in.
    std::uint64_t generation() const;
    std::expected<std::size_t, nyra::hid::HidError> write(std::uint64_t generation,
                                                          std::span<const std::uint8_t> data);
    std::expected<std::size_t, nyra::hid::HidError> send_feature(
        std::uint64_t generation, std::span<const std::uint8_t> data);
    std::expected<std::size_t, nyra::hid::HidError> get_feature(std::uint64_t generation,
                                                                std::span<std::uint8_t> buffer);

  private:
    enum class HostAction { None, Plug, Unplug, Replug };

    /// Records the exchange and decides whether it fails (fault or stale handle).
    std::optional<nyra::hid::HidError> admit(std::uint64_t generation, Exchange& exchange);
    void drop_off_bus(orvik_core::Duration absence, bool forever);
    void notify_changed();
    std::expected<std::size_t, nyra::hid::HidError> send_feature_locked(
        std::uint64_t generation, std::span<const std::uint8_t> data);
    void apply(HostAction action);

    // The reports (usbc_reports.cpp); called with the lock held.
    std::vector<std::uint8_t> identity_report_locked() const;
    HostAction command(std::span<const std::uint8_t> data);
    /// The error a command the unit is told to refuse fails with (none: it is taken).
    std::optional<nyra::hid::HidError> refused_command(std::span<const std::uint8_t> data) const;
    void flash_row_written(std::span<const std::uint8_t> data);
    std::optional<nyra::hid::HidError> feature_sent(std::span<const std::uint8_t> data);
    std::expected<std::vector<std::uint8_t>, nyra::hid::HidError> feature_reply(
        std::uint8_t report_id) const;
    void boot();
    /// The meta row of the image not running when all of that image has been written since the
    /// boot (the image switch a reset will make), and putting that back from a state file.
    std::optional<std::size_t> complete_update_locked() const;
    void restore_update_locked(std::optional<std::size_t> meta_row);
    std::vector<std::uint8_t> presented_edid_locked() const;

    UsbcUnitConfig config_;
    std::shared_ptr<orvik_monitor::sim::SimHost> host_;
    orvik_core::Clock& clock_;

    mutable std::mutex mutex_;
    BusPresence presence_;
    std::vector<Exchange> exchanges_;
    std::size_t exchange_count_ = 0;
    std::optional<nyra::device::LedMode> led_;
    bool display_enabled_ = false;
    std::array<std::uint8_t, 256> edid_{};
    std::size_t edid_pages_written_ = 0;  // highest page written + 1
    std::uint8_t selected_slot_ = 0;
    bool flash_mode_ = false;
    std::optional<std::uint16_t> selected_row_;
    std::map<std::size_t, std::vector<std::uint8_t>> flash_;
    std::set<std::uint16_t> rows_written_;  // rows of the image not running, since the boot
    std::vector<std::uint16_t> refused_rows_;
    std::size_t resets_ = 0;
    std::function<void()> changed_;
};

}  // namespace nyra::sim
