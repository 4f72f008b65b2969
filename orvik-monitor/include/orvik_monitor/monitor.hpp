#pragma once
// One monitor the host drives, as the display library hands it out: the output it sits on (with
// its desktop rectangle, rotation and mode list), its current mode, DPI, EDID and, when one could
// be opened, its DDC/CI channel.
//
// How the host facilities map on Linux (the records keep one shape on every backend):
// - adapter: the X screen ("X screen :1.0") or the DRM card ("card0"); no adapter LUIDs.
// - output: an XRandR output, or a DRM connector (card0-HDMI-A-1) without an X display. Only
//   connected outputs and outputs a CRTC still drives are listed; `attached_to_desktop` tells
//   whether a CRTC drives it.
// - device name: the XRandR output name ("DUMMY0", "HDMI-1") or the connector name.
// - monitor handle: the XRandR output ID, or the connector's position in the DRM class folder.
// - current mode: the CRTC's mode; DRM sysfs has no current mode (none).
// - DPI: X11 scales nothing per monitor, so the awareness is "unaware" and the effective and
//   default DPI are 96; the raw and angular DPI come from the output's physical size (0 when the
//   size is unknown).
// - EDID: the output's "EDID" property, or the connector's edid file. No device container ID.
// - mode list: sorted by width, height and refresh, so the last entry is the largest mode.
// How they map on Windows is written in windows.hpp.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <edid/edid.hpp>
#include <orvik_core/clock.hpp>

#include "orvik_monitor/error.hpp"

namespace orvik_monitor {

class DisplayBackend;
class DdcChannel;

/// The identity block of an EDID: vendor_id, product_id, serial, week, year. The default value
/// (empty vendor_id, zeros) stands for an EDID that cannot be decoded.
using VendorInfo = edid::VendorInfo;

struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

/// One supported mode of an output; refresh = numerator / denominator Hz.
struct OutputMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refresh_numerator = 0;
    std::uint32_t refresh_denominator = 1;

    friend bool operator==(const OutputMode&, const OutputMode&) = default;
};

/// The mode an output is driven with now.
struct CurrentMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refresh_hz = 0;
    std::uint32_t bits_per_pixel = 0;

    friend bool operator==(const CurrentMode&, const CurrentMode&) = default;
};

struct DpiPair {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    friend bool operator==(const DpiPair&, const DpiPair&) = default;
};

struct Dpi {
    DpiPair effective;
    DpiPair angular;
    DpiPair raw;
    DpiPair default_dpi;
    friend bool operator==(const Dpi&, const Dpi&) = default;
};

/// Rotation codes of OutputInfo::rotation.
inline constexpr std::uint32_t kRotationIdentity = 1;
inline constexpr std::uint32_t kRotation90 = 2;
inline constexpr std::uint32_t kRotation180 = 3;
inline constexpr std::uint32_t kRotation270 = 4;

/// One output as a backend reports it.
struct OutputInfo {
    /// Description of the adapter (graphics device) the output belongs to.
    std::string adapter;
    /// The output's name; also the name its configuration path carries (configuration.hpp).
    std::string device_name;
    Rect desktop_rect;
    bool attached_to_desktop = false;
    std::uint32_t rotation = kRotationIdentity;
    /// The backend's handle of the output (see the mapping above); opaque to callers.
    std::uint64_t handle = 0;
    std::vector<OutputMode> modes;
    /// Position among all kept outputs of all adapters, from 0.
    std::uint32_t index = 0;
    /// Position on its adapter, from 0.
    std::uint32_t output_index = 0;
    std::optional<CurrentMode> current_mode;
    Dpi dpi;
    /// Physical image size the output reports, in millimetres (0 when unknown).
    std::uint32_t width_mm = 0;
    std::uint32_t height_mm = 0;
    std::vector<std::uint8_t> edid;
    /// Where the output's DDC/CI is reached, when the backend could find it: the I2C bus
    /// ("/dev/i2c-5") on Linux, the legacy monitor device ("\\.\DISPLAY1\Monitor0") whose
    /// physical monitor carries it on Windows.
    std::string ddc_bus;
    /// The device container ID of the monitor device that gave the EDID ("{8c4c...}"), where the
    /// host has one (Windows); empty otherwise.
    std::string container_id;
};

/// Awareness texts.
inline constexpr std::string_view kAwarenessUnaware = "unaware";
inline constexpr std::string_view kAwarenessSystem = "system";
inline constexpr std::string_view kAwarenessPerMonitor = "per_monitor";
inline constexpr std::string_view kAwarenessUnknown = "unknown";

struct Size2 {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size2&, const Size2&) = default;
};
struct ModeTriple {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refresh = 0;
    friend bool operator==(const ModeTriple&, const ModeTriple&) = default;
};
struct Ratio2 {
    double x = 0;
    double y = 0;
};

/// One monitor. A snapshot made by `enum_monitors`; only `is_connected` and `age` tell whether it
/// is still current. Movable to another thread; its DDC/CI channel is used by one thread at a
/// time. Copies share one DDC/CI channel. Logs with target "orvik_monitor::monitor".
class HostMonitor {
  public:
    struct Parts {
        std::string dpi_awareness;
        OutputInfo output;
        Rect normalized_rect;
        bool more_than_one_output = false;
        /// A channel already open; null: `control` opens one through `backend` when first asked.
        std::shared_ptr<DdcChannel> control;
        std::shared_ptr<DisplayBackend> backend;  // asked by is_connected and control; may be null
        orvik_core::Clock* clock = nullptr;       // null: the steady clock
    };
    explicit HostMonitor(Parts parts);

    std::uint32_t index() const { return p_.output.index; }
    std::uint32_t output_index() const { return p_.output.output_index; }
    /// The output's name without trailing NULs; "Unknown display description" when empty.
    std::string device_name() const;
    /// The EDID's monitor name; "Monitor {index}" without (or with an unreadable) EDID, "Unknown"
    /// when the EDID has no name descriptor.
    std::string product_name() const;
    /// The adapter description up to its first NUL; "Unknown adapter description." when empty.
    std::string adapter_name() const;
    /// The current mode; zeros when the output has none. Warns on a refresh rate of 0 or 1.
    ModeTriple current_mode() const;
    /// The last (largest) mode; none when the mode list is empty or its denominator is 0.
    std::optional<ModeTriple> native_mode() const;
    /// 90, 180 or 270; 0 for identity and unknown codes.
    std::uint32_t rotation() const;
    /// Image size in millimetres from the EDID's preferred timing; (0, 0) without EDID.
    Size2 physical_size() const;
    std::vector<std::uint8_t> edid() const { return p_.output.edid; }
    /// Width and height of the current mode; zeros without one. Warns on a refresh of 0 or 1.
    Size2 screen_dimensions() const;
    /// The desktop size as applications see it, after DPI scaling (see the awareness texts).
    Size2 logical_resolution() const;
    Rect desktop_rect() const { return p_.output.desktop_rect; }
    Rect normalized_rect() const { return p_.normalized_rect; }
    Ratio2 scale() const;
    /// Dots per inch of the logical resolution over the EDID's image size (pixels / (mm / 25.4)):
    /// 1024 px across 400 mm is 65.0. Not finite without an image size.
    Ratio2 logical_density() const;
    /// Dots per inch of the largest mode; none when the mode list is empty.
    std::optional<Ratio2> physical_density() const;
    orvik_core::Duration age() const;
    /// "{index}. {product_name} [{w}x{h}] ({adapter_name})" with the logical resolution.
    std::string description() const;
    /// The EDID's VendorInfo; the default one (and an error log) when it cannot be decoded.
    VendorInfo vendor_info() const;
    /// The DDC/CI channel, opened through the backend the first time any copy of this monitor
    /// asks for it (enumerating touches no bus); null when none can be opened. Opening is tried
    /// once. Thread-safe.
    const std::shared_ptr<DdcChannel>& control() const;
    /// Whether the backend still reports this output connected. False without a backend.
    bool is_connected() const;

    const std::string& dpi_awareness() const { return p_.dpi_awareness; }
    const Dpi& dpi() const { return p_.output.dpi; }
    const OutputInfo& output() const { return p_.output; }
    bool more_than_one_output() const { return p_.more_than_one_output; }

  private:
    /// The channel, shared by the copies of one monitor and opened at most once.
    struct ControlCell {
        std::once_flag opened;
        std::shared_ptr<DdcChannel> channel;
    };

    orvik_core::Clock& clock() const;
    Parts p_;
    orvik_core::Instant created_;
    std::shared_ptr<ControlCell> control_;
};

}  // namespace orvik_monitor
