#pragma once
// The Linux display backends: XRandR on an X display, and DRM sysfs when there is none.
//
// What Linux cannot give, and what stands in for it (see also monitor.hpp):
// - no adapter LUIDs, no display source IDs and no stored topology database;
// - no per-monitor DPI from the system: X11 does not scale per monitor (awareness "unaware",
//   effective DPI 96), raw and angular DPI come from the output's physical size;
// - DRM sysfs has no desktop: its outputs have no desktop rectangle and no current mode, and its
//   display configuration cannot be read or applied (the query fails with an error text);
// - XRandR's mode list has no pixel format, scan-line ordering or scaling.
// The DDC/CI bus of an output is the i2c adapter its DRM connector names; an XRandR output is
// matched to its connector by EDID.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <orvik_core/clock.hpp>

#include "orvik_monitor/backend.hpp"
#include "orvik_monitor/ddc.hpp"
#include "orvik_monitor/error.hpp"
#include "orvik_monitor/events.hpp"

namespace orvik_monitor {

/// Opens an I2C bus device node ("/dev/i2c-4") and selects the DDC/CI slave address.
std::expected<std::unique_ptr<I2cDevice>, DdcError> open_i2c_device(
    const std::filesystem::path& device_node);

/// The I2C bus device node of a DRM connector: the bus its `ddc` link points to, or else its
/// `i2c-N` child (DisplayPort AUX channels), under `drm_class_root`/`connector`
/// (normally /sys/class/drm/card0-HDMI-A-1). Returns "/dev/i2c-N".
std::expected<std::filesystem::path, DdcError> find_ddc_bus(
    const std::filesystem::path& drm_class_root, std::string_view connector);

/// Opens the DDC/CI channel of an output whose `ddc_bus` is set; null when it cannot.
using DdcOpener = std::function<std::shared_ptr<DdcChannel>(const OutputInfo&)>;

/// The DRM class folder of a running system.
inline const std::filesystem::path kDrmClassDir = "/sys/class/drm";

/// Opens an I2C bus device node; open_i2c_device on a running system.
using I2cDeviceOpener = std::function<std::expected<std::unique_ptr<I2cDevice>, DdcError>(
    const std::filesystem::path& device_node)>;

/// The DdcOpener the Linux backends use unless given another: the bus of the DRM connector named
/// like the output (find_ddc_bus under `drm_class_dir`), or else the output's `ddc_bus`, opened
/// as `dev_dir`/i2c-N and wrapped in an I2cDdcChannel waiting on `clock`. No bus, a missing
/// device node, no permission or a node that is no I2C adapter all mean no channel (null),
/// logged at debug with target "orvik_monitor::linux::ddc". `clock` must outlive the channels.
DdcOpener make_i2c_ddc_opener(orvik_core::Clock& clock,
                              std::filesystem::path drm_class_dir = kDrmClassDir,
                              std::filesystem::path dev_dir = "/dev",
                              I2cDeviceOpener open_device = open_i2c_device);

/// The backend of one X display (":1"; empty: the DISPLAY of the environment). EnumerationFailure
/// "Cannot open X display {name}" when the display cannot be opened, OSNotSupported when it has
/// no RandR 1.2. Calls are serialised on the backend's own connection; thread-safe. Log target
/// "orvik_monitor::linux::xrandr".
std::expected<std::shared_ptr<DisplayBackend>, MonitorError> make_xrandr_backend(
    const std::string& display_name, DdcOpener open_ddc = {},
    std::filesystem::path drm_class_dir = kDrmClassDir);

/// The backend that reads connectors from a DRM class folder (`drm_class_dir` /card*-*/{status,
/// edid,modes,enabled}); tests pass a folder of their own. Log target
/// "orvik_monitor::linux::sysfs".
std::shared_ptr<DisplayBackend> make_sysfs_backend(
    std::filesystem::path drm_class_dir = kDrmClassDir, DdcOpener open_ddc = {});

/// XRandR on `display_name` when it opens, otherwise DRM sysfs. Without `open_ddc`, channels
/// come from make_i2c_ddc_opener on the steady clock.
std::shared_ptr<DisplayBackend> make_linux_backend(const std::string& display_name,
                                                   DdcOpener open_ddc = {});

/// Where the Linux sources look for notifications.
struct LinuxEventSourceOptions {
    /// Watch XRandR screen and output changes on the X display named by $DISPLAY.
    bool xrandr = true;
    /// Watch udev for drm, hidraw and i2c devices.
    bool udev = true;
    /// Watch logind's PrepareForSleep signal.
    bool logind = true;
    /// D-Bus address of the bus logind is on; empty means the system bus.
    std::string system_bus_address;
};

/// Starts the Linux notification sources on their own thread; they call `listener.raise`. A
/// source that cannot be set up (no X display, no udev, no system bus) is logged and left out.
/// Attach the result to the listener (or destroy it before the listener).
std::unique_ptr<EventSource> start_linux_event_sources(DisplayEventListener& listener,
                                                       const LinuxEventSourceOptions& options);

/// The event a udev notification stands for: a change on a drm device (a connector's hot-plug)
/// is MonitorConfigurationChanged; an added or removed drm, hidraw or i2c device is
/// DeviceConfigurationChanged; anything else raises nothing.
std::optional<DisplayEvent> event_for_udev(std::string_view subsystem, std::string_view action);

}  // namespace orvik_monitor
