#pragma once
// Reading and changing the host's display configuration: which source drives which output at
// which position and size, finding the path that drives a monitor, changing its source size,
// applying, switching to the extended desktop, and waiting until the change is announced.
//
// A configuration is built from the backend's layout (Linux has no paths and modes of its own;
// Windows turns its active paths into the layout, see windows.hpp):
// - one path per output: source name = target name = the output's device name;
// - a source mode per distinct desktop area (position and size); outputs showing the same area
//   share one source mode, which is how a cloned desktop looks (fewer sources than targets);
// - a target mode per active output (its mode size and refresh rate);
// - inactive outputs (AllPaths only) have the invalid mode index on both sides.
// Applying turns the paths back into placements for the backend; the backend's failures map to
// ConfigError (Windows: the result codes of the table in error.hpp; XRandR: BadValue ->
// InvalidParameter, BadMatch -> BadConfiguration, BadAccess -> AccessDenied, no CRTC or no room for
// the screen -> NotSupported, other codes -> Unknown). The topology of a DatabaseCurrent read is
// derived from the layout (Clone, Extend, Internal for a single built-in panel, External for a
// single other output) unless the backend keeps a topology database (Windows), which then gives it;
// likewise apply_extend applies the database's stored extend topology where there is one.
//
// Log target "orvik_monitor::configuration".

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <orvik_core/clock.hpp>

#include "orvik_monitor/backend.hpp"
#include "orvik_monitor/error.hpp"
#include "orvik_monitor/monitor.hpp"

namespace orvik_monitor {

class DisplayEventListener;

enum class ConfigQuery : std::uint32_t {
    None = 0,
    AllPaths = 1,
    ActivePaths = 2,
    DatabaseCurrent = 3
};

/// "Internal", "Clone", "Extend", "External" (Topology is declared in backend.hpp).
std::string_view debug(Topology t);

/// The invalid mode index of a path that has no mode on that side.
inline constexpr std::uint32_t kInvalidModeIndex = 0xFFFF;

struct ConfigPath {
    std::string source_name;
    std::uint64_t target_id = 0;  // the output's handle
    std::uint32_t source_mode_index = kInvalidModeIndex;
    std::uint32_t target_mode_index = kInvalidModeIndex;
    bool active = false;
    friend bool operator==(const ConfigPath&, const ConfigPath&) = default;
};

enum class ModeKind : std::uint32_t { Source = 1, Target = 2 };

struct ConfigMode {
    ModeKind kind = ModeKind::Source;
    /// Source: the source's number; target: the output's handle.
    std::uint64_t id = 0;
    // Source mode.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t position_x = 0;
    std::int32_t position_y = 0;
    // Target mode.
    std::uint32_t active_width = 0;
    std::uint32_t active_height = 0;
    std::uint32_t refresh_hz = 0;
    friend bool operator==(const ConfigMode&, const ConfigMode&) = default;
};

/// A snapshot of the host configuration; not refreshed, may be stale when applied.
struct DisplayConfiguration {
    std::vector<OutputInfo> outputs;
    std::vector<ConfigPath> paths;
    std::vector<ConfigMode> modes;
    ConfigQuery query = ConfigQuery::None;
    std::optional<Topology> topology;
};

/// The part of a configuration that drives one monitor.
struct MonitorConfigurationInfo {
    std::string name;
    ConfigPath path;
    std::uint32_t source_mode_index = kInvalidModeIndex;
    std::uint32_t target_mode_index = kInvalidModeIndex;
    ConfigMode target_mode;
    ConfigMode source_mode;

    Size2 target_size() const { return {target_mode.active_width, target_mode.active_height}; }
};
/// "MonitorConfigurationInfo { name: "DUMMY0", target_size: (1024, 768), source_width: 1024,
/// source_height: 768, source_position_x: 0, source_position_y: 0 }".
std::string debug(const MonitorConfigurationInfo& info);

/// The first path whose source name equals the monitor's device name, when both of its mode
/// indices are valid; later paths with the same name are not considered.
std::optional<MonitorConfigurationInfo> monitor_configuration(const DisplayConfiguration& config,
                                                              const HostMonitor& monitor);
/// Sets the info's source mode size.
void set_source_size(MonitorConfigurationInfo& info, std::uint32_t width, std::uint32_t height);
/// Writes the info's source mode back into the configuration at its source mode index.
void store_source_mode(DisplayConfiguration& config, const MonitorConfigurationInfo& info);
/// True when the configuration was read with DatabaseCurrent and has fewer source modes than
/// target modes.
bool is_clone(const DisplayConfiguration& config);

/// The configuration operations on one backend, with the wait for a change to be announced.
/// Apply calls run on the caller's thread (the device worker) and block it for up to 5 s of the
/// clock's time when kApplyWaitForChange is set; `notify_display_changed` may be called from any
/// thread (the display change listener calls it on every display event). One apply at a time:
/// two concurrent waits end each other.
class DisplayConfigurator {
  public:
    static constexpr orvik_core::Duration kChangeWait = std::chrono::seconds(5);

    explicit DisplayConfigurator(std::shared_ptr<DisplayBackend> backend,
                                 orvik_core::Clock& clock = orvik_core::steady_clock());
    /// Unregisters from the listener given to `listen_to`.
    ~DisplayConfigurator();
    DisplayConfigurator(const DisplayConfigurator&) = delete;
    DisplayConfigurator& operator=(const DisplayConfigurator&) = delete;

    /// Registers a callback on `listener` that ends a pending wait on any display event. The
    /// listener must outlive this configurator. Call once.
    void listen_to(DisplayEventListener& listener);

    /// A snapshot; GenericError with the backend's text when it cannot read the host. None is a
    /// programming error and gives GenericError("Query type cannot be None.").
    std::expected<DisplayConfiguration, MonitorError> query(ConfigQuery query) const;
    /// Applies the configuration's active paths (the source mode's position and size); inactive
    /// paths are switched off, outputs without a path keep their state. An active path with an
    /// invalid mode index is InvalidParameter. With kApplyWaitForChange, waits until a change is
    /// announced or 5 s have passed (not an error) before returning the backend's result.
    std::expected<void, ConfigError> apply(const DisplayConfiguration& config,
                                           std::uint32_t options);
    /// Switches to the extended desktop: the topology database's stored extend topology where
    /// the backend keeps one; otherwise lays the connected (and the still driven) outputs side by
    /// side, left to right in output order, each at its current size (or its preferred mode when
    /// off). Waits as `apply`. The result is not reported; a failure is logged.
    /// kApplyAllowChanges has no effect.
    void apply_extend(std::uint32_t options);
    /// The monitor's source position in the active configuration; (0, 0) with a warning when it
    /// has no path; GenericError with the query's text when the host cannot be read.
    std::expected<std::pair<std::int32_t, std::int32_t>, MonitorError> config_position(
        const HostMonitor& monitor) const;
    /// Moves the monitor's source to (x, y) and applies with kApplyNoOptimization and
    /// kApplyWaitForChange; ApplyConfigError when applying fails.
    std::expected<void, MonitorError> set_config_position(const HostMonitor& monitor,
                                                          std::int32_t x, std::int32_t y);

    /// Ends a pending wait (any display event does). Any thread.
    void notify_display_changed();
    /// Whether the last wait ended by an announcement (false: it timed out, or none yet).
    bool last_change_announced() const;

  private:
    void arm_wait();
    void wait_for_change();

    std::shared_ptr<DisplayBackend> backend_;
    orvik_core::Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool last_announced_ = false;
    DisplayEventListener* listener_ = nullptr;
    std::uint32_t callback_id_ = 0;
};

}  // namespace orvik_monitor
