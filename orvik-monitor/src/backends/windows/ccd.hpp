#pragma once
// The host's display configuration: the paths from display sources to targets and their modes
// (QueryDisplayConfig, DisplayConfigGetDeviceInfo), applying a changed one or the stored extend
// topology (SetDisplayConfig), and the topology database. The calls go through DisplayConfigApi,
// so recorded answers can stand in for the system; turning paths and modes into the library's
// layout, and placements back into paths and modes, is kept in the functions below.
// Log target "orvik_monitor::windows".

#include <windows.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvik_monitor/backend.hpp"

namespace orvik_monitor::windows {

/// One read of the display configuration.
struct RawConfig {
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
    /// Set by a QDC_DATABASE_CURRENT read.
    DISPLAYCONFIG_TOPOLOGY_ID topology{};
    /// Per path: its source's device name ("\\.\DISPLAY1"), or "Error decoding display name".
    std::vector<std::string> source_names;
    /// Per path: its target's monitor device path, or empty.
    std::vector<std::string> target_paths;
};

/// The text a source name stands for when it cannot be read or decoded.
inline constexpr std::string_view kUndecodableName = "Error decoding display name";

/// The display configuration calls. Failures carry the system's result code.
class DisplayConfigApi {
  public:
    virtual ~DisplayConfigApi() = default;
    /// GetDisplayConfigBufferSizes and QueryDisplayConfig with `flags` (QDC_*), then the source
    /// and target names of every path.
    virtual std::expected<RawConfig, std::int32_t> query(std::uint32_t flags) = 0;
    /// SetDisplayConfig with `flags` (SDC_*); 0 on success.
    virtual std::int32_t set(std::span<DISPLAYCONFIG_PATH_INFO> paths,
                             std::span<DISPLAYCONFIG_MODE_INFO> modes, std::uint32_t flags) = 0;
};

/// The calls of this host.
std::shared_ptr<DisplayConfigApi> live_display_config();

/// The `handle` of a path's target in the layout: the adapter's LUID low part above the target ID.
std::uint64_t target_handle(const DISPLAYCONFIG_PATH_TARGET_INFO& target);

/// The layout of a configuration: one output per active path, in path order (source name,
/// source mode position and size, target refresh rate), then one switched-off output for each
/// available target that no active path drives, named by its monitor device path.
std::vector<LayoutOutput> layout_from(const RawConfig& config);

/// The database's topology: 1 Internal, 2 Clone, 4 Extend, 8 External; none otherwise.
std::optional<Topology> topology_from(DISPLAYCONFIG_TOPOLOGY_ID id);

/// The active configuration `active` with `placements` made: the source modes of the active
/// paths a placement names get its position and size (a size of 0 leaves them); the paths a
/// disabled placement names are left out unless an enabled placement names them too, and modes
/// no path uses any more go with them. Placements that name no active path are left out.
RawConfig placed(RawConfig active, std::span<const Placement> placements);

/// SetDisplayConfig's flags for a supplied configuration under the kApply* `options`.
std::uint32_t apply_flags(std::uint32_t options);
/// SetDisplayConfig's flags for the stored extend topology under `options`.
std::uint32_t extend_flags(std::uint32_t options);

/// The backend's configuration operations over `api`.
std::expected<std::vector<LayoutOutput>, std::string> read_layout(DisplayConfigApi& api);
std::expected<void, ConfigError> apply_layout(DisplayConfigApi& api,
                                              std::span<const Placement> placements,
                                              std::uint32_t options);
std::expected<std::optional<Topology>, std::string> read_stored_topology(DisplayConfigApi& api);
std::expected<void, ConfigError> apply_stored_extend(DisplayConfigApi& api, std::uint32_t options);

}  // namespace orvik_monitor::windows
