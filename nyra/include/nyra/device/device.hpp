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
#include <memory>
#include <optional>
#include <string>
#include <variant>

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

/// A unit seen on the host but not opened, with the progress callback the opened unit will use.
struct DeviceCandidate {
    std::variant<DdcCandidate, UsbcCandidate> transport;
    FirmwareProgress progress = default_progress();

    static DeviceCandidate ddc(std::uint32_t serial) {
        return DeviceCandidate{DdcCandidate{serial, serial}, default_progress()};
    }
    static DeviceCandidate usbc(nyra::hid::HidDeviceInfo info) {
        return DeviceCandidate{UsbcCandidate{std::move(info)}, default_progress()};
    }
    bool is_usbc() const { return std::holds_alternative<UsbcCandidate>(transport); }
    /// Hdmi for a DDC candidate (the kind is known only once opened), Usbc for a USB-C one.
    UnitType plugged_in_type() const { return is_usbc() ? UnitType::Usbc : UnitType::Hdmi; }
};

/// One line for logs and listings: "DDC serial 10000" (or "DDC serials 10001 || 10000"), or
/// "USB-C /dev/hidraw3 (serial SIM-USBC-0001)".
std::string describe(const DeviceCandidate& candidate);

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
    /// The DDC/CI channel of the monitor (never null in an opened device).
    orvik_monitor::DdcChannel& channel() { return *monitor_.control(); }
    /// The serial the unit answers to now (set_simple_screen may change it) and the one it was
    /// opened with.
    std::uint32_t& current_serial() { return current_serial_; }
    std::uint32_t serial_at_open() const { return serial_at_open_; }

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

using NyraDevice = std::variant<DdcDevice, UsbcDevice>;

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

const DeviceInfo& device_info(const NyraDevice& device);
/// The running image's version: USB-C fw_version[0] for Image1, [1] for Image2, otherwise
/// CommunicationError; DDC fw_version[1] for Image2, otherwise fw_version[0].
std::expected<FirmwareVersion, DeviceAccessError> firmware_version(const NyraDevice& device);
std::expected<FirmwareVersion, DeviceAccessError> firmware_version(const DdcDevice& device);
std::expected<FirmwareVersion, DeviceAccessError> firmware_version(const UsbcDevice& device);

/// Software reset, then the unit found again (DDC: re-acquire, up to 30 attempts 1 s apart,
/// restoring the extended desktop; USB-C: re-open, 30 attempts). Consumes the device; the error
/// of a unit that never came back is CommunicationError.
std::expected<DdcDevice, DeviceAccessError> sw_reset(DdcDevice device);
std::expected<UsbcDevice, DeviceAccessError> reset(UsbcDevice device);
/// Display-mode change, then the unit found again as above.
std::expected<DdcDevice, DeviceAccessError> set_display(DdcDevice device, DisplayMode mode);
std::expected<UsbcDevice, DeviceAccessError> set_display(UsbcDevice device, DisplayMode mode);

/// Writes the image the unit is not running, reporting progress through the candidate's
/// callback. The device stays open; the caller resets it to boot the new image. DDC: a firmware
/// file (container or plain); USB-C: a flat 128 KiB flash image.
std::expected<void, DeviceAccessError> firmware_update(DdcDevice& device,
                                                       const std::filesystem::path& file);
std::expected<void, DeviceAccessError> firmware_update(UsbcDevice& device,
                                                       const std::filesystem::path& image);

}  // namespace nyra::device
