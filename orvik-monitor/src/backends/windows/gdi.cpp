/*
 * Walks the display devices GDI reports and parses vendor and product out of their device IDs.
 * enum_gdi_displays works in two passes: it collects the sources, then asks each one for its
 * monitors and its current mode, and yields one record per monitor. device_from and mode_from copy
 * the fixed system structures into owned values, so the one DISPLAY_DEVICEA buffer can be reused
 * from call to call. vendor_from_device_id needs nothing but the text of an ID, and the enumerator
 * uses its result to pick an EDID.
 */
#include "gdi.hpp"

#include <charconv>

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>

#include "windows_text.hpp"

namespace orvik_monitor::windows {

namespace {

inline constexpr std::string_view kLogTarget = "orvik_monitor::windows::gdi";
inline constexpr std::string_view kBadDeviceId =
    "the Device ID does not follow the expected format";

// A null parent enumerates sources, a source name enumerates the monitors on it. The record is
// cleared and cb set on each call, since the system requires the size beforehand. The flag makes a
// monitor's DeviceID its interface path, the "#"-separated form vendor_from_device_id parses.
// False covers both the end of the list and a failure, so callers stop on either.
bool display_device(const char* parent, DWORD index, DISPLAY_DEVICEA& out) {
    out = DISPLAY_DEVICEA{};
    out.cb = sizeof(out);
    return EnumDisplayDevicesA(parent, index, &out, EDD_GET_DEVICE_INTERFACE_NAME) != FALSE;
}

// Tests single bits: flags of 0x3 log active and attached as true and the other two as false.
void trace_state_flags(std::uint32_t flags) {
    ORVIK_TRACE(kLogTarget, "State flags: {:#x}", flags);
    ORVIK_TRACE(kLogTarget, "Active: {}", (flags & kDeviceActive) != 0);
    ORVIK_TRACE(kLogTarget, "Attached: {}", (flags & kDeviceAttached) != 0);
    ORVIK_TRACE(kLogTarget, "Mirroring: {}", (flags & kDeviceMirroring) != 0);
    ORVIK_TRACE(kLogTarget, "VGA compatible: {}", (flags & kDeviceVgaCompatible) != 0);
}

}  // namespace

GdiDevice device_from(const DISPLAY_DEVICEA& device) {
    return GdiDevice{up_to_nul(device.DeviceName), up_to_nul(device.DeviceString),
                     static_cast<std::uint32_t>(device.StateFlags), up_to_nul(device.DeviceID),
                     up_to_nul(device.DeviceKey)};
}

CurrentMode mode_from(const DEVMODEA& settings) {
    return CurrentMode{static_cast<std::uint32_t>(settings.dmPelsWidth),
                       static_cast<std::uint32_t>(settings.dmPelsHeight),
                       static_cast<std::uint32_t>(settings.dmDisplayFrequency),
                       static_cast<std::uint32_t>(settings.dmBitsPerPel)};
}

std::vector<GdiDisplay> enum_gdi_displays() {
    ORVIK_TRACE(kLogTarget, "enum_system_monitors_gdi");
    std::vector<GdiDevice> sources;
    ORVIK_DEBUG(kLogTarget, "Searching for valid adapters");
    DISPLAY_DEVICEA device;
    // Sources are kept whatever their state flags say, so one that is not attached to the desktop
    // is listed too.
    for (DWORD i = 0; display_device(nullptr, i, device); ++i) {
        sources.push_back(device_from(device));
        ORVIK_DEBUG(kLogTarget, "Found GDI adapter: {}", sources.back().name);
    }
    ORVIK_DEBUG(kLogTarget, "No more adapters");

    std::vector<GdiDisplay> displays;
    ORVIK_DEBUG(kLogTarget, "Searching adapters for valid monitors");
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const GdiDevice& source = sources[s];
        ORVIK_TRACE(kLogTarget, "Searching for monitors on adapter: {}", source.name);
        // Has no upper bound of its own; the first refused index ends it. A source without
        // monitors adds nothing to the result.
        for (DWORD m = 0;; ++m) {
            ORVIK_TRACE(kLogTarget, "monitor_with_index: {}", m);
            if (!display_device(source.name.c_str(), m, device)) {
                ORVIK_TRACE(kLogTarget, "No more displays on this adapter");
                break;
            }
            GdiDisplay display;
            display.source = source;
            display.monitor = device_from(device);
            // The index counts sources in the order found, so it stays the same for all monitors
            // of one source.
            display.source_index = static_cast<std::uint32_t>(s);
            display.monitor_index = m;
            trace_state_flags(display.monitor.state_flags);

            // Reading mode 0 first makes the system cache the source's mode list.
            DEVMODEA settings{};
            settings.dmSize = sizeof(settings);
            // A failure here is logged and no more; the current settings are still asked for.
            if (!EnumDisplaySettingsA(source.name.c_str(), 0, &settings))
                ORVIK_WARN(kLogTarget, "Failed to cache display settings: {}", GetLastError());
            // Cleared so that nothing of mode 0 is left over when the current settings are read.
            settings = DEVMODEA{};
            settings.dmSize = sizeof(settings);
            // The settings belong to the source, not the monitor, so two monitors on one source
            // get the same mode.
            if (EnumDisplaySettingsA(source.name.c_str(), ENUM_CURRENT_SETTINGS, &settings)) {
                display.mode = mode_from(settings);
                ORVIK_TRACE(kLogTarget, "Current width: {}", display.mode.width);
                ORVIK_TRACE(kLogTarget, "Current height: {}", display.mode.height);
                ORVIK_TRACE(kLogTarget, "Current bits per pixel: {}", display.mode.bits_per_pixel);
                ORVIK_TRACE(kLogTarget, "Current refresh: {}", display.mode.refresh_hz);
            } else {
                // The display is still added, with its mode left at zeros.
                ORVIK_WARN(kLogTarget, "Failed to enumerate display settings: {}", GetLastError());
            }
            ORVIK_DEBUG(kLogTarget, "Found monitor: {},{}", s, m);
            ORVIK_TRACE(kLogTarget, "MonitorInfo: {}", debug(display));
            displays.push_back(std::move(display));
        }
        ORVIK_TRACE(kLogTarget, "Exhausted monitors on adapter {}", s);
    }
    return displays;
}

// For "\\?\DISPLAY#DEL40A3#5&2f0..." the separators are at 11 and 19, so the hardware ID is the 7
// characters from 12, "DEL40A3". That gives vendor "DEL" and product 0x40A3, which is 16547.
std::expected<DeviceIdVendor, std::string> vendor_from_device_id(std::string_view device_id) {
    ORVIK_TRACE(kLogTarget, "Extracting vendor info from Device ID: {}", device_id);
    const auto first = device_id.find('#');
    if (first == std::string_view::npos) return std::unexpected(std::string(kBadDeviceId));
    const auto second = device_id.find('#', first + 1);
    if (second == std::string_view::npos) return std::unexpected(std::string(kBadDeviceId));
    const std::string_view hardware_id = device_id.substr(first + 1, second - first - 1);
    ORVIK_TRACE(kLogTarget, "Readable Monitor Device ID: {}", hardware_id);
    // Three letters of vendor, then the product code: four hexadecimal digits.
    constexpr std::size_t kVendorLength = 3;
    // At least one character must follow the vendor, so "DEL" alone is refused.
    if (hardware_id.size() <= kVendorLength) return std::unexpected(std::string(kBadDeviceId));
    const std::string_view product = hardware_id.substr(kVendorLength);
    std::uint16_t product_id = 0;
    const auto [end, ec] =
        std::from_chars(product.data(), product.data() + product.size(), product_id, 16);
    // from_chars stops at the first character that is no hexadecimal digit, so the end must be
    // checked as well: "40G3" would otherwise pass as 0x40. A value above 0xFFFF, such as "140A3",
    // comes back as an error code.
    if (ec != std::errc{} || end != product.data() + product.size())
        return std::unexpected(std::string(kBadDeviceId));
    DeviceIdVendor vendor{std::string(hardware_id.substr(0, kVendorLength)), product_id};
    ORVIK_TRACE(kLogTarget, "Vendor ID: {}", vendor.vendor_id);
    ORVIK_TRACE(kLogTarget, "Product ID: {}", vendor.product_id);
    return vendor;
}

// The {:?} fields are quoted and escaped, so each backslash of a device name appears doubled in
// the log. The position is the source and monitor index, not a place on the desktop.
std::string debug(const GdiDisplay& d) {
    return fmt::format(
        "GdiDisplay {{ source: {:?}, source_string: {:?}, monitor: {:?}, monitor_string: {:?}, "
        "monitor_state_flags: {:#x}, monitor_id: {:?}, position: ({}, {}), mode: {}x{} {} bpp "
        "{} Hz }}",
        d.source.name, d.source.string, d.monitor.name, d.monitor.string, d.monitor.state_flags,
        d.monitor.id, d.source_index, d.monitor_index, d.mode.width, d.mode.height,
        d.mode.bits_per_pixel, d.mode.refresh_hz);
}

}  // namespace orvik_monitor::windows
