#pragma once
// Units on the host: what is seen before opening (DeviceCandidate), what an opened unit is
// (NyraDevice: a DdcDevice or a UsbcDevice), and the operations that consume an opened unit
// because it re-enumerates (software reset, display-mode change) and hand back a freshly opened
// one. Log target "nyra::device"; the DDC open and re-acquire log under "nyra::device::ddc", the
// USB-C open and re-open under "nyra::device::usbc".
//
// Every wait goes through the host's clock. A device is used by one thread at a time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nyra/hid/hid.hpp>
#include <orvik_core/clock.hpp>
#include <orvik_monitor/backend.hpp>
#include <orvik_monitor/configuration.hpp>
#include <orvik_monitor/monitor.hpp>

#include "nyra/device/error.hpp"
#include "nyra/device/info.hpp"
#include "nyra/device/progress.hpp"
#include "nyra/device/simple_screen.hpp"

namespace nyra::device {

/// What the device library reaches the host through. Real host or emulated bench alike.
struct DeviceHost {
    /// Monitors and their DDC/CI channels.
    std::shared_ptr<orvik_monitor::DisplayBackend> display;
    /// The display configuration (restoring the extended desktop after a DDC unit returns).
    /// May be null: nothing is restored.
    std::shared_ptr<orvik_monitor::DisplayConfigurator> configurator;
    /// The process-wide HID library context; null when HID is unavailable (no USB-C units).
    std::shared_ptr<nyra::hid::HidApi> hid;
    /// The maker's USB vendor ID (from the service settings).
    std::uint16_t usb_vendor_id = 0;
    /// Every wait; must outlive everything made from this host.
    orvik_core::Clock* clock = &orvik_core::steady_clock();
};

/// A DDC unit seen as a monitor: it matches a monitor whose EDID serial equals either serial.
struct DdcCandidate {
    std::uint32_t primary_serial = 0;
    std::uint32_t secondary_serial = 0;
    friend bool operator==(const DdcCandidate&, const DdcCandidate&) = default;
};

/// A USB-C unit seen as a HID device.
struct UsbcCandidate {
    nyra::hid::HidDeviceInfo hid;
    friend bool operator==(const UsbcCandidate&, const UsbcCandidate&) = default;
};

/// A unit seen on the host but not opened, with the callbacks the opened unit will use: the
/// firmware-update progress and the long waits of its tests (none: nobody is told).
struct DeviceCandidate {
    std::variant<DdcCandidate, UsbcCandidate> transport;
    FirmwareProgress progress = default_progress();
    WaitProgress waits;

    static DeviceCandidate ddc(std::uint32_t serial) {
        return DeviceCandidate{DdcCandidate{serial, serial}, default_progress(), {}};
    }
    static DeviceCandidate usbc(nyra::hid::HidDeviceInfo info) {
        return DeviceCandidate{UsbcCandidate{std::move(info)}, default_progress(), {}};
    }
    bool is_usbc() const { return std::holds_alternative<UsbcCandidate>(transport); }
    /// Hdmi for a DDC candidate (the kind is known only once opened), Usbc for a USB-C one.
    UnitType plugged_in_type() const { return is_usbc() ? UnitType::Usbc : UnitType::Hdmi; }
};

/// One line for logs and listings: "DDC serial 10000" (or "DDC serials 10001 || 10000"), or
/// "USB-C /dev/hidraw3 (serial SIM-USBC-0001)".
std::string describe(const DeviceCandidate& candidate);

/// The two ways a unit reaches the host.
enum class Transport : std::uint8_t {
    /// HDMI and Mini DisplayPort units: the vendor protocol over their monitor's DDC/CI channel.
    Ddc,
    /// USB-C units: HID reports.
    Usbc,
};
std::string_view debug(Transport t);

/// An opened DDC unit: its monitor (with the DDC/CI channel), the candidate it was opened from,
/// the serial it answers to now and the DeviceInfo read at open.
class DdcDevice {
  public:
    DdcDevice(DeviceHost host, DeviceCandidate candidate, orvik_monitor::HostMonitor monitor,
              DeviceInfo info);
    const DeviceInfo& device_info() const { return info_; }
    const DeviceCandidate& candidate() const { return candidate_; }
    const DeviceHost& host() const { return host_; }
    orvik_monitor::HostMonitor& monitor() { return monitor_; }
    const orvik_monitor::HostMonitor& monitor() const { return monitor_; }
    /// The DDC/CI channel of the monitor (never null in an opened device).
    orvik_monitor::DdcChannel& channel() { return *monitor_.control(); }
    /// The serial the unit answers to now (set_simple_screen may change it) and the one it was
    /// opened with; a re-acquire accepts either.
    std::uint32_t current_serial() const { return current_serial_; }
    std::uint32_t serial_at_open() const { return serial_at_open_; }

    /// The simple-screen command: screen (0xE4), serial (0xEB, unless 0), the name
    /// "Nyra Display" (0xEF) and the product ID (0xF0). A serial other than 0 becomes the
    /// current serial before the unit confirms it.
    std::expected<void, DeviceAccessError> set_simple_screen(const SimpleScreen& screen,
                                                             std::uint32_t serial,
                                                             std::uint32_t product_id);

  private:
    DeviceHost host_;
    DeviceCandidate candidate_;
    orvik_monitor::HostMonitor monitor_;
    DeviceInfo info_;
    std::uint32_t current_serial_ = 0;
    std::uint32_t serial_at_open_ = 0;
};

/// An opened USB-C unit: its HID handle, the candidate and the DeviceInfo read at open.
class UsbcDevice {
  public:
    UsbcDevice(DeviceHost host, DeviceCandidate candidate,
               std::unique_ptr<nyra::hid::HidDevice> handle, DeviceInfo info);
    const DeviceInfo& device_info() const { return info_; }
    const DeviceCandidate& candidate() const { return candidate_; }
    const DeviceHost& host() const { return host_; }
    nyra::hid::HidDevice& handle() { return *handle_; }

  private:
    DeviceHost host_;
    DeviceCandidate candidate_;
    std::unique_ptr<nyra::hid::HidDevice> handle_;
    DeviceInfo info_;
};

/// An opened unit of either transport, with the operations every unit offers. The transport's
/// own device stays reachable underneath (`ddc()`, `usbc()`) for what only one transport does
/// (the LED and raw EDID pages of a USB-C unit, the monitor a DDC unit sits behind).
class NyraDevice {
  public:
    NyraDevice(DdcDevice device) : device_(std::move(device)) {}   // NOLINT: implicit
    NyraDevice(UsbcDevice device) : device_(std::move(device)) {}  // NOLINT: implicit

    Transport transport() const {
        return std::holds_alternative<DdcDevice>(device_) ? Transport::Ddc : Transport::Usbc;
    }
    const DeviceInfo& device_info() const;
    const DeviceCandidate& candidate() const;
    const DeviceHost& host() const;
    DdcDevice* ddc() { return std::get_if<DdcDevice>(&device_); }
    const DdcDevice* ddc() const { return std::get_if<DdcDevice>(&device_); }
    UsbcDevice* usbc() { return std::get_if<UsbcDevice>(&device_); }
    const UsbcDevice* usbc() const { return std::get_if<UsbcDevice>(&device_); }

    /// The version of the running image (running_firmware of the DeviceInfo); a unit that runs
    /// none (a USB-C unit in its boot loader) gives CommunicationError. Trace "firmware_version".
    std::expected<FirmwareVersion, DeviceAccessError> firmware_version() const;
    /// The payload of factory slot `slot` (0 to 3). DDC: select, 25 ms, read the slot block;
    /// USB-C: select, read report 0xE9.
    std::expected<std::vector<std::uint8_t>, DeviceAccessError> factory_slot(std::uint8_t slot);
    /// Writes at most 61 bytes into factory slot `slot` (DDC: into the cache, then saved and
    /// 400 ms; USB-C: report 0xE8).
    std::expected<void, DeviceAccessError> set_factory_slot(std::uint8_t slot,
                                                            std::span<const std::uint8_t> data);
    /// The unit shows `screen` under `serial` (0: the unit keeps its serial) and `product_id`.
    /// DDC: the simple-screen command; USB-C: an EDID generated for the screen ("Nyra USBC",
    /// the product ID as its 16-bit product code) written page by page.
    std::expected<void, DeviceAccessError> set_simple_screen(const SimpleScreen& screen,
                                                             std::uint32_t serial,
                                                             std::uint32_t product_id);
    /// Writes the image the unit is not running, reporting progress through the candidate's
    /// callback. The device stays open; reset it to boot the new image. DDC: a firmware file
    /// (container or plain); USB-C: a flat 128 KiB flash image.
    std::expected<void, DeviceAccessError> firmware_update(const std::filesystem::path& file);

    friend std::expected<NyraDevice, DeviceAccessError> reset(NyraDevice device);
    friend std::expected<NyraDevice, DeviceAccessError> set_display(NyraDevice device,
                                                                    DisplayMode mode);

  private:
    std::variant<DdcDevice, UsbcDevice> device_;
};

/// Failed open: the error and the candidate, unchanged.
struct OpenError {
    DeviceAccessError error;
    DeviceCandidate candidate;
};

/// Opens a candidate of either transport (below).
std::expected<NyraDevice, OpenError> open(const DeviceHost& host, DeviceCandidate candidate);
/// The DDC open: the last "ZKR" monitor whose serial matches, probe, DeviceInfo. A matching
/// monitor without a DDC/CI channel fails with InitError.
std::expected<DdcDevice, OpenError> open_ddc(const DeviceHost& host, DeviceCandidate candidate);
/// The USB-C open: open by path, read report 0xE0, decode.
std::expected<UsbcDevice, OpenError> open_usbc(const DeviceHost& host, DeviceCandidate candidate);

/// Software reset, then the unit found again (find_again: 30 attempts 1 s apart after a first
/// 1 s wait; a DDC unit restores the extended desktop before each attempt), told to the
/// candidate's `waits` as WaitFor::Restart. Consumes the device; the error of a unit that never
/// came back is CommunicationError with the text kNotBackAfterReset (not_back). A USB-C reset
/// command that cannot be written fails at once with its HID error.
std::expected<NyraDevice, DeviceAccessError> reset(NyraDevice device);
/// Display-mode change, then the unit found again as above (WaitFor::DisplayChange; a unit that
/// never came back: kNotBackAfterDisplayChange). A DDC write that fails is returned at once; a
/// USB-C one is logged and the unit is looked for all the same (it may have dropped off the bus
/// before the write completed).
std::expected<NyraDevice, DeviceAccessError> set_display(NyraDevice device, DisplayMode mode);

inline constexpr std::string_view kNotBackAfterReset = "The unit did not come back after its reset";
inline constexpr std::string_view kNotBackAfterDisplayChange =
    "The unit did not come back after the display-mode change";
/// The error of a reset or display-mode change whose unit was not found again: CommunicationError
/// with the text of `what` (Restart: kNotBackAfterReset, otherwise kNotBackAfterDisplayChange).
DeviceAccessError not_back(WaitFor what);
/// Whether `error` is one of not_back's: the unit did not come back. Its text says so.
bool is_not_back(const DeviceAccessError& error);

/// The transport forms of the above, kept under their own names.
std::expected<DdcDevice, DeviceAccessError> sw_reset(DdcDevice device);
std::expected<UsbcDevice, DeviceAccessError> reset(UsbcDevice device);
std::expected<DdcDevice, DeviceAccessError> set_display(DdcDevice device, DisplayMode mode);
std::expected<UsbcDevice, DeviceAccessError> set_display(UsbcDevice device, DisplayMode mode);

/// How a unit that re-enumerates is looked for again.
struct FindAgainPolicy {
    /// Before the first attempt (the unit is leaving the bus).
    orvik_core::Duration first_wait = std::chrono::seconds(1);
    /// Between two attempts.
    orvik_core::Duration retry_wait = std::chrono::seconds(1);
    int attempts = 30;
};
inline constexpr FindAgainPolicy kFindAgain{};

/// Every attempt's error of a search that gave up, in order.
struct FindAgainFailure {
    std::vector<DeviceAccessError> errors;
};

/// The loop both transports find a unit again with: waits `first_wait`, then calls `attempt`
/// (with its number, from 0) up to `attempts` times, `retry_wait` apart, until one succeeds (the
/// attempt keeps the device it opened). Each failure is logged as the warning "Try {}: Timeout
/// waiting for device reset: {}" under `log_target`. Waits on `clock`; the whole search is one
/// wait for `what` told to `waits` (at its start, then at every whole second).
std::expected<void, FindAgainFailure> find_again(
    orvik_core::Clock& clock, const FindAgainPolicy& policy, std::string_view log_target,
    const std::function<std::expected<void, DeviceAccessError>(int attempt)>& attempt,
    const WaitProgress& waits = {}, WaitFor what = WaitFor::Restart);

}  // namespace nyra::device
