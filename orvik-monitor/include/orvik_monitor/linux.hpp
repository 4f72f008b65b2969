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
#include <string>

#include <orvik_core/clock.hpp>

#include "orvik_monitor/backend.hpp"
#include "orvik_monitor/ddc.hpp"
#include "orvik_monitor/error.hpp"

namespace orvik_monitor {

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

}  // namespace orvik_monitor
