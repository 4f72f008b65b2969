#pragma once
// The legacy device view of the host: display sources (EnumDisplayDevicesA), the monitors
// attached to each, and each source's current mode (EnumDisplaySettingsA). Log target
// "orvik_monitor::windows::gdi".

#include <windows.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orvik_monitor/monitor.hpp"

namespace orvik_monitor::windows {

/// One display device record.
struct GdiDevice {
    std::string name;    // "\\.\DISPLAY1" for a source, "\\.\DISPLAY1\Monitor0" for a monitor
    std::string string;  // "Generic PnP Monitor"
    std::uint32_t state_flags = 0;
    std::string
        id;  // a monitor's device interface path: "\\?\DISPLAY#DEL40A3#5&2f0&0&UID4352#{e6f...}"
    std::string key;

    friend bool operator==(const GdiDevice&, const GdiDevice&) = default;
};

/// State flags of a display device record (logged, not used to filter).
inline constexpr std::uint32_t kDeviceActive = 0x1;
inline constexpr std::uint32_t kDeviceAttached = 0x2;
inline constexpr std::uint32_t kDeviceMirroring = 0x8;
inline constexpr std::uint32_t kDeviceVgaCompatible = 0x10;

/// One monitor attached to one display source, with the source's current mode.
struct GdiDisplay {
    GdiDevice source;
    GdiDevice monitor;
    std::uint32_t source_index = 0;
    std::uint32_t monitor_index = 0;
    /// Zeros when the current settings could not be read.
    CurrentMode mode;

    friend bool operator==(const GdiDisplay&, const GdiDisplay&) = default;
};

/// Every monitor of every display source, in source then monitor order.
std::vector<GdiDisplay> enum_gdi_displays();

/// A display device record decoded.
GdiDevice device_from(const DISPLAY_DEVICEA& device);
/// The current mode of a source's settings.
CurrentMode mode_from(const DEVMODEA& settings);

/// Vendor and product of a monitor as its device ID names them.
struct DeviceIdVendor {
    std::string vendor_id;  // "DEL"
    std::uint16_t product_id = 0;
    friend bool operator==(const DeviceIdVendor&, const DeviceIdVendor&) = default;
};

/// The vendor identity in a monitor's device ID: the hardware ID between the first and the
/// second "#" ("DEL40A3"), whose first three characters are the vendor ID and the rest the
/// product code in hexadecimal. "the Device ID does not follow the expected format" otherwise.
std::expected<DeviceIdVendor, std::string> vendor_from_device_id(std::string_view device_id);

/// "GdiDisplay { source: "\\.\DISPLAY1", monitor: "\\.\DISPLAY1\Monitor0", ... }", for logs.
std::string debug(const GdiDisplay& display);

}  // namespace orvik_monitor::windows
