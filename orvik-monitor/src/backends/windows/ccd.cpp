/*
 * Reads and changes the display configuration by way of DisplayConfigApi, whose live version wraps
 * the Windows calls. A query fills a RawConfig: paths, the modes they point to by index, and two
 * name lists that run parallel to the paths. Free functions then turn that snapshot into a layout
 * or a topology, or edit it for handing back through set. Because paths and names are matched by
 * position and modes by index, removing a path means rebuilding all these arrays together.
 */
#include "ccd.hpp"

#include <algorithm>
#include <map>

#include <orvik_logger/logger.hpp>

#include "windows_text.hpp"

namespace orvik_monitor::windows {

namespace {

inline constexpr std::string_view kLogTarget = "orvik_monitor::windows";

// A path without mode information carries the INVALID marker in place of an index. The bound
// protects the array accesses in layout_from and placed: with 4 modes, index 3 passes and 4 does
// not.
bool valid_index(UINT32 index, std::size_t count) {
    return index != DISPLAYCONFIG_PATH_MODE_IDX_INVALID && index < count;
}

bool is_active(const DISPLAYCONFIG_PATH_INFO& path) {
    return (path.flags & DISPLAYCONFIG_PATH_ACTIVE) != 0;
}

// Source ids are unique per adapter, so the request needs both the adapter and the id. A failed
// lookup still returns a placeholder, which keeps source_names at one entry per path.
std::string source_name(const DISPLAYCONFIG_PATH_SOURCE_INFO& source) {
    DISPLAYCONFIG_SOURCE_DEVICE_NAME name{};
    name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    name.header.size = sizeof(name);
    name.header.adapterId = source.adapterId;
    name.header.id = source.id;
    if (DisplayConfigGetDeviceInfo(&name.header) != ERROR_SUCCESS)
        return std::string(kUndecodableName);
    return utf8_from_utf16(name.viewGdiDeviceName).value_or(std::string(kUndecodableName));
}

// A failed lookup gives an empty string rather than a placeholder; layout_from takes that as its
// cue to build a name from the target handle.
std::string target_path(const DISPLAYCONFIG_PATH_TARGET_INFO& target) {
    DISPLAYCONFIG_TARGET_DEVICE_NAME name{};
    name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    name.header.size = sizeof(name);
    name.header.adapterId = target.adapterId;
    name.header.id = target.id;
    if (DisplayConfigGetDeviceInfo(&name.header) != ERROR_SUCCESS) return {};
    return utf8_from_utf16(name.monitorDevicePath).value_or("");
}

class LiveDisplayConfig final : public DisplayConfigApi {
  public:
    std::expected<RawConfig, std::int32_t> query(std::uint32_t flags) override {
        RawConfig config;
        // Starting from this code lets the loop run its first round. Any other failure of the
        // query ends the loop at once, and a buffer still too small after three rounds is returned
        // as the error.
        LONG result = ERROR_INSUFFICIENT_BUFFER;
        // The configuration can grow between asking for the sizes and reading it; ask again.
        for (int attempt = 0; attempt < 3 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
            UINT32 path_count = 0, mode_count = 0;
            result = GetDisplayConfigBufferSizes(flags, &path_count, &mode_count);
            if (result != ERROR_SUCCESS) return std::unexpected(static_cast<std::int32_t>(result));
            config.paths.assign(path_count, DISPLAYCONFIG_PATH_INFO{});
            config.modes.assign(mode_count, DISPLAYCONFIG_MODE_INFO{});
            // Windows accepts the topology pointer together with QDC_DATABASE_CURRENT and requires
            // null for the other query kinds, so config.topology is filled in for that flag alone.
            result = QueryDisplayConfig(
                flags, &path_count, config.paths.data(), &mode_count, config.modes.data(),
                (flags & QDC_DATABASE_CURRENT) != 0 ? &config.topology : nullptr);
            if (result == ERROR_SUCCESS) {
                // The call writes back how many entries it filled, which can be fewer than were
                // allocated. Without the trim, zeroed entries would pass for real paths and modes.
                config.paths.resize(path_count);
                config.modes.resize(mode_count);
            }
        }
        if (result != ERROR_SUCCESS) return std::unexpected(static_cast<std::int32_t>(result));
        for (const DISPLAYCONFIG_PATH_INFO& path : config.paths) {
            config.source_names.push_back(source_name(path.sourceInfo));
            config.target_paths.push_back(target_path(path.targetInfo));
        }
        return config;
    }

    // An empty span becomes a null pointer with a count of zero, the form SetDisplayConfig needs
    // when a stored topology is applied, as apply_stored_extend does.
    std::int32_t set(std::span<DISPLAYCONFIG_PATH_INFO> paths,
                     std::span<DISPLAYCONFIG_MODE_INFO> modes, std::uint32_t flags) override {
        return static_cast<std::int32_t>(SetDisplayConfig(
            static_cast<UINT32>(paths.size()), paths.empty() ? nullptr : paths.data(),
            static_cast<UINT32>(modes.size()), modes.empty() ? nullptr : modes.data(), flags));
    }
};

std::expected<void, ConfigError> config_result(std::int32_t code) {
    if (code == ERROR_SUCCESS) return {};
    return std::unexpected(ConfigError::from_code(code));
}

}  // namespace

std::shared_ptr<DisplayConfigApi> live_display_config() {
    return std::make_shared<LiveDisplayConfig>();
}

// The cast comes before the shift because shifting a 32-bit value by 32 is undefined. Adapter low
// part 2 and target id 5 give 0x0000000200000005. The adapter's high part is not included.
std::uint64_t target_handle(const DISPLAYCONFIG_PATH_TARGET_INFO& target) {
    return static_cast<std::uint64_t>(target.adapterId.LowPart) << 32 | target.id;
}

// Active paths come first, named after their source; connected targets that nothing drives follow,
// named after the monitor. The name lists may be shorter than the paths, in which case fallback
// names are used.
std::vector<LayoutOutput> layout_from(const RawConfig& config) {
    std::vector<LayoutOutput> layout;
    // Handles already listed. The second pass needs it because a query for all paths can return
    // the same target many times, once for each source that could drive it.
    std::vector<std::uint64_t> driven;
    for (std::size_t i = 0; i < config.paths.size(); ++i) {
        const DISPLAYCONFIG_PATH_INFO& path = config.paths[i];
        if (!is_active(path)) continue;
        LayoutOutput out;
        out.name =
            i < config.source_names.size() ? config.source_names[i] : std::string(kUndecodableName);
        out.handle = target_handle(path.targetInfo);
        out.connected = true;
        out.active = true;
        const UINT32 source = path.sourceInfo.modeInfoIdx;
        // Mode entries hold a union, so infoType has to be checked before sourceMode is read. If
        // the check fails, position and size keep their defaults and the output is still listed.
        if (valid_index(source, config.modes.size()) &&
            config.modes[source].infoType == DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE) {
            const DISPLAYCONFIG_SOURCE_MODE& mode = config.modes[source].sourceMode;
            out.x = mode.position.x;
            out.y = mode.position.y;
            out.width = mode.width;
            out.height = mode.height;
        }
        const UINT32 target = path.targetInfo.modeInfoIdx;
        if (valid_index(target, config.modes.size()) &&
            config.modes[target].infoType == DISPLAYCONFIG_MODE_INFO_TYPE_TARGET) {
            const DISPLAYCONFIG_VIDEO_SIGNAL_INFO& signal =
                config.modes[target].targetMode.targetVideoSignalInfo;
            // Integer division drops the fraction, so 60000/1001 gives 59. A zero denominator
            // leaves the default rate.
            if (signal.vSyncFreq.Denominator != 0)
                out.refresh_hz = signal.vSyncFreq.Numerator / signal.vSyncFreq.Denominator;
            // This is the active area of the signal now sent to the monitor, which can differ from
            // the source size when the desktop is scaled.
            out.preferred_width = signal.activeSize.cx;
            out.preferred_height = signal.activeSize.cy;
        }
        driven.push_back(out.handle);
        layout.push_back(std::move(out));
    }
    for (std::size_t i = 0; i < config.paths.size(); ++i) {
        const DISPLAYCONFIG_PATH_INFO& path = config.paths[i];
        const std::uint64_t handle = target_handle(path.targetInfo);
        // Handles of active targets are in the list already, so a spare path to a lit monitor does
        // not show it a second time as inactive.
        if (is_active(path) || !path.targetInfo.targetAvailable ||
            std::ranges::find(driven, handle) != driven.end()) {
            continue;
        }
        LayoutOutput out;
        // One branch is a temporary, so the conditional yields a copy, and the reference keeps
        // that copy alive.
        const std::string& monitor_path =
            i < config.target_paths.size() ? config.target_paths[i] : std::string();
        out.name = !monitor_path.empty() ? monitor_path : "target " + std::to_string(handle);
        out.handle = handle;
        out.connected = true;
        driven.push_back(handle);
        layout.push_back(std::move(out));
    }
    return layout;
}

// An id outside these four, including a combination of flags, becomes nullopt instead of an error.
std::optional<Topology> topology_from(DISPLAYCONFIG_TOPOLOGY_ID id) {
    switch (id) {
        case DISPLAYCONFIG_TOPOLOGY_INTERNAL:
            return Topology::Internal;
        case DISPLAYCONFIG_TOPOLOGY_CLONE:
            return Topology::Clone;
        case DISPLAYCONFIG_TOPOLOGY_EXTEND:
            return Topology::Extend;
        case DISPLAYCONFIG_TOPOLOGY_EXTERNAL:
            return Topology::External;
        default:
            return std::nullopt;
    }
}

// Applies the placements to a copy of the snapshot. Names are compared with source names of active
// paths, so cloned paths sharing a source are moved or dropped together, and outputs without a
// placement stay as they are.
RawConfig placed(RawConfig config, std::span<const Placement> placements) {
    const std::size_t path_count = config.paths.size();
    const auto named = [&](std::size_t i, const std::string& name) {
        return is_active(config.paths[i]) && i < config.source_names.size() &&
               config.source_names[i] == name;
    };
    std::vector<bool> keep(path_count, true);
    for (const Placement& p : placements) {
        bool found = false;
        // If a name is listed both enabled and disabled, enabled wins whatever the order, so the
        // path is kept.
        const bool also_enabled = std::ranges::any_of(
            placements, [&](const Placement& q) { return q.enabled && q.name == p.name; });
        for (std::size_t i = 0; i < path_count; ++i) {
            if (!named(i, p.name)) continue;
            found = true;
            if (!p.enabled) {
                if (!also_enabled) keep[i] = false;
                continue;
            }
            const UINT32 source = config.paths[i].sourceInfo.modeInfoIdx;
            // An enabled placement with a zero width or height keeps the path but leaves its
            // current position and size.
            if (p.width == 0 || p.height == 0 || !valid_index(source, config.modes.size()) ||
                config.modes[source].infoType != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE) {
                continue;
            }
            DISPLAYCONFIG_SOURCE_MODE& mode = config.modes[source].sourceMode;
            mode.position.x = p.x;
            mode.position.y = p.y;
            mode.width = p.width;
            mode.height = p.height;
        }
        if (!found) ORVIK_DEBUG(kLogTarget, "No active path for {}; left as it is", p.name);
    }
    // With nothing dropped the mode indices are still right, so the edited snapshot can go back
    // without a rebuild.
    if (std::ranges::all_of(keep, [](bool k) { return k; })) return config;

    // Paths left out take the modes only they used with them; the rest are renumbered.
    RawConfig out;
    out.topology = config.topology;
    std::map<UINT32, UINT32> renumbered;
    // Moves a mode into the new array on first use and rewrites the index. If the kept path uses
    // modes 2 and 3, they become 0 and 1. A mode shared by several paths is copied once, and an
    // invalid index stays untouched.
    const auto take_mode = [&](UINT32& index) {
        if (!valid_index(index, config.modes.size())) return;
        // The size is read before the push, so it equals the slot the mode is about to take.
        auto [it, added] = renumbered.try_emplace(index, static_cast<UINT32>(out.modes.size()));
        if (added) out.modes.push_back(config.modes[index]);
        index = it->second;
    };
    for (std::size_t i = 0; i < path_count; ++i) {
        if (!keep[i]) continue;
        DISPLAYCONFIG_PATH_INFO path = config.paths[i];
        take_mode(path.sourceInfo.modeInfoIdx);
        take_mode(path.targetInfo.modeInfoIdx);
        out.paths.push_back(path);
        // Names are copied along with their path so that position i still means the same path in
        // each list.
        if (i < config.source_names.size()) out.source_names.push_back(config.source_names[i]);
        if (i < config.target_paths.size()) out.target_paths.push_back(config.target_paths[i]);
    }
    return out;
}

// The supplied-config flag makes Windows take the arrays passed to set. SDC_ALLOW_CHANGES lets it
// adjust modes it can't set exactly.
std::uint32_t apply_flags(std::uint32_t options) {
    std::uint32_t flags = SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG;
    if ((options & kApplyNoOptimization) != 0) flags |= SDC_NO_OPTIMIZATION;
    if ((options & kApplyAllowChanges) != 0) flags |= SDC_ALLOW_CHANGES;
    return flags;
}

// kApplyAllowChanges has no effect here: the modes come from the system's stored extend
// configuration, not from the caller.
std::uint32_t extend_flags(std::uint32_t options) {
    std::uint32_t flags = SDC_APPLY | SDC_TOPOLOGY_EXTEND;
    if ((options & kApplyNoOptimization) != 0) flags |= SDC_NO_OPTIMIZATION;
    return flags;
}

// Inactive paths are needed too, since the second pass of layout_from finds undriven monitors
// among them. An error is the Windows code as decimal text.
std::expected<std::vector<LayoutOutput>, std::string> read_layout(DisplayConfigApi& api) {
    auto config = api.query(QDC_ALL_PATHS);
    if (!config) return std::unexpected(std::to_string(config.error()));
    return layout_from(*config);
}

// The submitted paths describe the whole desktop, so an output whose path placed has dropped is
// turned off. Starting from active paths means a placement can't switch on an inactive output.
std::expected<void, ConfigError> apply_layout(DisplayConfigApi& api,
                                              std::span<const Placement> placements,
                                              std::uint32_t options) {
    auto active = api.query(QDC_ONLY_ACTIVE_PATHS);
    if (!active) return std::unexpected(ConfigError::from_code(active.error()));
    RawConfig config = placed(std::move(*active), placements);
    return config_result(api.set(config.paths, config.modes, apply_flags(options)));
}

// Of the queries made here, this one alone fills in the topology field.
std::expected<std::optional<Topology>, std::string> read_stored_topology(DisplayConfigApi& api) {
    const auto config = api.query(QDC_DATABASE_CURRENT);
    if (!config) return std::unexpected(std::to_string(config.error()));
    return topology_from(config->topology);
}

std::expected<void, ConfigError> apply_stored_extend(DisplayConfigApi& api, std::uint32_t options) {
    return config_result(api.set({}, {}, extend_flags(options)));
}

}  // namespace orvik_monitor::windows
