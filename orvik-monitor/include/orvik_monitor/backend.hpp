#pragma once
// The interface a display backend implements: the host's outputs for enumeration, and the
// current layout with a way to apply a new one for display configuration. Backends: linux (XRandR,
// or DRM sysfs without an X display; linux.hpp), windows (DXGI, GDI, SetupAPI, the display
// configuration database and dxva2; windows.hpp) and sim (the virtual host of the emulated bench;
// sim_host.hpp). The application builds one at start and passes it down.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvik_monitor/error.hpp"
#include "orvik_monitor/monitor.hpp"

namespace orvik_monitor {

/// What one enumeration of the host gives.
struct HostOutputs {
    /// "unaware", "system", "per_monitor" or "unknown".
    std::string dpi_awareness;
    /// Connected outputs in output order; `index` numbers them from 0.
    std::vector<OutputInfo> outputs;
};

/// One output as the display configuration sees it.
struct LayoutOutput {
    std::string name;  // the output's device name
    std::uint64_t handle = 0;
    bool connected = false;
    /// Whether a CRTC drives it; the fields below are meaningful only then.
    bool active = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refresh_hz = 0;
    /// The mode the output would take when switched on: its preferred (or first) mode.
    std::uint32_t preferred_width = 0;
    std::uint32_t preferred_height = 0;

    friend bool operator==(const LayoutOutput&, const LayoutOutput&) = default;
};

/// Where one output should be after an apply.
struct Placement {
    std::string name;
    bool enabled = true;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// How the host shows its desktop on its displays.
enum class Topology { Internal, Clone, Extend, External };

/// Apply option bits.
inline constexpr std::uint32_t kApplyNoOptimization = 1u << 0;
inline constexpr std::uint32_t kApplyAllowChanges = 1u << 8;
inline constexpr std::uint32_t kApplyWaitForChange = 1u << 16;

class DisplayBackend {
  public:
    virtual ~DisplayBackend() = default;

    /// The connected outputs, in output order. Blocks on the display server or the file system;
    /// thread-safe.
    virtual std::expected<HostOutputs, MonitorError> read_outputs() = 0;
    /// Whether the output `handle` (from OutputInfo) is still connected.
    virtual bool is_connected(std::uint64_t handle) = 0;
    /// The DDC/CI channel of an output, when the backend can open one. Called by
    /// HostMonitor::control the first time a monitor's channel is asked for (at most once per
    /// enumerated monitor), on the asking thread; null means no channel.
    virtual std::shared_ptr<DdcChannel> open_control(const OutputInfo& output) {
        (void)output;
        return nullptr;
    }

    /// Every output with its current state, in output order; an error text when the host cannot
    /// be read.
    virtual std::expected<std::vector<LayoutOutput>, std::string> read_layout() = 0;
    /// Switches the named outputs to the given placements in one step; outputs not named keep
    /// their state. A placement size without a mode of that size gets one where the backend can
    /// make it. `options` are the kApply* bits; the backend may ignore bits it has no use for.
    virtual std::expected<void, ConfigError> apply_layout(std::span<const Placement> placements,
                                                          std::uint32_t options) = 0;

    /// Whether the host keeps a database of display topologies for each set of connected displays
    /// (Windows does). Without one, the display configuration derives the topology from the layout
    /// and lays outputs side by side itself for an extended desktop.
    virtual bool has_topology_database() const { return false; }
    /// The topology the database holds for the displays connected now; none when it holds one of
    /// no known kind. An error text (the host's result code) when it cannot be read. Only asked
    /// when has_topology_database().
    virtual std::expected<std::optional<Topology>, std::string> read_stored_topology() {
        return std::optional<Topology>{};
    }
    /// Switches the host to the extended-desktop topology its database keeps; `options` are the
    /// kApply* bits (kApplyAllowChanges has no effect). Only asked when has_topology_database().
    virtual std::expected<void, ConfigError> apply_stored_extend(std::uint32_t options) {
        (void)options;
        return std::unexpected(ConfigError::not_supported());
    }
};

}  // namespace orvik_monitor
