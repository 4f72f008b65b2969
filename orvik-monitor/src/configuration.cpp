/*
 * Builds a picture of the desktop from the backend's flat layout, lets callers edit it, and turns
 * it back into placements. In that picture paths refer by index to one shared list of modes: query
 * fills both, monitor_configuration copies one monitor's part out, store_source_mode writes the
 * edited source back, and apply reads the list again. When a caller wants to wait for the change,
 * arm_wait comes before the backend call and wait_for_change after it, while the listener's
 * callback ends the wait. The state of that wait is shared between threads and guarded by mutex_.
 */
#include "orvik_monitor/configuration.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>

#include "orvik_monitor/events.hpp"

namespace orvik_monitor {

namespace {

inline constexpr std::string_view kLogTarget = "orvik_monitor::configuration";

// Goes by the start of the connector name, case included: "eDP-1" counts as built in, "DP-1" does
// not.
bool is_builtin_panel(const std::string& name) {
    return name.starts_with("eDP") || name.starts_with("LVDS") || name.starts_with("DSI");
}

// kInvalidModeIndex marks a path without a mode, as query gives inactive outputs. With two modes,
// 0 and 1 are valid.
bool valid_index(std::uint32_t index, std::size_t mode_count) {
    return index != kInvalidModeIndex && index < mode_count;
}

}  // namespace

std::string_view debug(Topology t) {
    switch (t) {
        case Topology::Internal:
            return "Internal";
        case Topology::Clone:
            return "Clone";
        case Topology::Extend:
            return "Extend";
        case Topology::External:
            return "External";
    }
    return "Unknown";
}

std::string debug(const MonitorConfigurationInfo& info) {
    return fmt::format(
        "MonitorConfigurationInfo {{ name: {:?}, target_size: ({}, {}), source_width: {}, "
        "source_height: {}, source_position_x: {}, source_position_y: {} }}",
        info.name, info.target_mode.active_width, info.target_mode.active_height,
        info.source_mode.width, info.source_mode.height, info.source_mode.position_x,
        info.source_mode.position_y);
}

// The result holds copies, so editing it leaves config alone until store_source_mode is called. A
// path for an inactive output has no modes and gives none, the same as an unknown name.
std::optional<MonitorConfigurationInfo> monitor_configuration(const DisplayConfiguration& config,
                                                              const HostMonitor& monitor) {
    const std::string name = monitor.device_name();
    const auto path = std::ranges::find(config.paths, name, &ConfigPath::source_name);
    if (path == config.paths.end()) return std::nullopt;
    // Only the first path carrying the name counts, even when a later one would do.
    if (!valid_index(path->source_mode_index, config.modes.size()) ||
        !valid_index(path->target_mode_index, config.modes.size())) {
        return std::nullopt;
    }
    MonitorConfigurationInfo info;
    info.name = name;
    info.path = *path;
    info.source_mode_index = path->source_mode_index;
    info.target_mode_index = path->target_mode_index;
    info.source_mode = config.modes[path->source_mode_index];
    info.target_mode = config.modes[path->target_mode_index];
    return info;
}

// Changes the copy alone; the position and the target mode stay. It reaches the screen after
// store_source_mode and apply.
void set_source_size(MonitorConfigurationInfo& info, std::uint32_t width, std::uint32_t height) {
    info.source_mode.width = width;
    info.source_mode.height = height;
}

// Cloned outputs share one source mode, so storing it through one of them changes the area of all
// of them. An invalid index is ignored without a word.
void store_source_mode(DisplayConfiguration& config, const MonitorConfigurationInfo& info) {
    if (!valid_index(info.source_mode_index, config.modes.size())) return;
    config.modes[info.source_mode_index] = info.source_mode;
}

// Each active output has a target mode, but clones share a source: two cloned outputs give 1
// source and 2 targets, two extended ones give 2 and 2. Other query kinds answer false whatever
// the modes are.
bool is_clone(const DisplayConfiguration& config) {
    if (config.query != ConfigQuery::DatabaseCurrent) return false;
    const auto sources = std::ranges::count(config.modes, ModeKind::Source, &ConfigMode::kind);
    const auto targets = std::ranges::count(config.modes, ModeKind::Target, &ConfigMode::kind);
    return sources < targets;
}

DisplayConfigurator::DisplayConfigurator(std::shared_ptr<DisplayBackend> backend,
                                         orvik_core::Clock& clock)
    : backend_(std::move(backend)), clock_(clock) {}

DisplayConfigurator::~DisplayConfigurator() {
    // The callback captures this, so it must be gone before the object is. The listener therefore
    // has to outlive the configurator.
    if (listener_ != nullptr) listener_->remove_callback(callback_id_);
}

void DisplayConfigurator::listen_to(DisplayEventListener& listener) {
    // The kind of event is not looked at, so whatever the listener announces ends a wait.
    callback_id_ = listener.add_callback([this](DisplayEvent) { notify_display_changed(); });
    listener_ = &listener;
}

// Reads the layout first and the full outputs last; if either fails, no partial configuration is
// returned.
std::expected<DisplayConfiguration, MonitorError> DisplayConfigurator::query(
    ConfigQuery query) const {
    if (query == ConfigQuery::None)
        return std::unexpected(MonitorError::generic("Query type cannot be None."));
    auto layout = backend_->read_layout();
    if (!layout) return std::unexpected(MonitorError::generic(layout.error()));

    DisplayConfiguration config;
    config.query = query;
    std::size_t active = 0;
    for (const LayoutOutput& output : *layout) {
        // Inactive outputs are listed for AllPaths alone, and then with both mode indexes invalid.
        if (!output.active && query != ConfigQuery::AllPaths) continue;
        ConfigPath path{output.name, output.handle, kInvalidModeIndex, kInvalidModeIndex,
                        output.active};
        // Two extended outputs produce the modes source, target, source, target, so their paths
        // hold 0/1 and 2/3. Two cloned outputs produce source, target, target, and the paths hold
        // 0/1 and 0/2.
        if (output.active) {
            ++active;
            // Outputs showing the same desktop area share one source: a cloned desktop.
            const auto same_area = std::ranges::find_if(config.modes, [&](const ConfigMode& m) {
                return m.kind == ModeKind::Source && m.position_x == output.x &&
                       m.position_y == output.y && m.width == output.width &&
                       m.height == output.height;
            });
            if (same_area != config.modes.end()) {
                path.source_mode_index =
                    static_cast<std::uint32_t>(same_area - config.modes.begin());
            } else {
                ConfigMode source;
                source.kind = ModeKind::Source;
                // The ID counts the sources found so far, so it differs from the index in modes:
                // the second source of an extended pair has ID 1 at index 2.
                source.id = static_cast<std::uint64_t>(
                    std::ranges::count(config.modes, ModeKind::Source, &ConfigMode::kind));
                source.width = output.width;
                source.height = output.height;
                source.position_x = output.x;
                source.position_y = output.y;
                // Taken before the push, when the size is still the index the new mode will get.
                path.source_mode_index = static_cast<std::uint32_t>(config.modes.size());
                config.modes.push_back(source);
            }
            ConfigMode target;
            target.kind = ModeKind::Target;
            target.id = output.handle;
            target.active_width = output.width;
            target.active_height = output.height;
            target.refresh_hz = output.refresh_hz;
            path.target_mode_index = static_cast<std::uint32_t>(config.modes.size());
            config.modes.push_back(target);
        }
        config.paths.push_back(std::move(path));
    }

    // A backend that stores a topology is believed; for others it is worked out from the modes.
    // Queries of another kind leave the field at its initial value.
    if (query == ConfigQuery::DatabaseCurrent && backend_->has_topology_database()) {
        auto stored = backend_->read_stored_topology();
        if (!stored) return std::unexpected(MonitorError::generic(stored.error()));
        config.topology = *stored;
    } else if (query == ConfigQuery::DatabaseCurrent && active > 0) {
        const auto sources = std::ranges::count(config.modes, ModeKind::Source, &ConfigMode::kind);
        // One shared area is enough for Clone: three active outputs on two sources are reported as
        // Clone, not Extend.
        if (static_cast<std::size_t>(sources) < active) {
            config.topology = Topology::Clone;
        } else if (active > 1) {
            config.topology = Topology::Extend;
        } else {
            // This query skips inactive outputs and exactly one is active here, so the front path
            // exists and is that output.
            config.topology = is_builtin_panel(config.paths.front().source_name)
                                  ? Topology::Internal
                                  : Topology::External;
        }
    }

    auto outputs = backend_->read_outputs();
    if (!outputs) return std::unexpected(MonitorError::generic(to_string(outputs.error())));
    config.outputs = std::move(outputs->outputs);
    return config;
}

// Checks and converts all paths before the backend is called, so a bad path returns
// invalid_parameter with nothing applied.
std::expected<void, ConfigError> DisplayConfigurator::apply(const DisplayConfiguration& config,
                                                            std::uint32_t options) {
    std::vector<Placement> placements;
    placements.reserve(config.paths.size());
    for (const ConfigPath& path : config.paths) {
        if (!path.active) {
            // An inactive path is passed on as a switched-off placement with zero geometry, not
            // left out.
            placements.push_back(Placement{path.source_name, false, 0, 0, 0, 0});
            continue;
        }
        // Both indexes must be in range, since the source mode is read from the list just below.
        // The kind check keeps a target mode from being taken for a desktop area.
        if (!valid_index(path.source_mode_index, config.modes.size()) ||
            !valid_index(path.target_mode_index, config.modes.size()) ||
            config.modes[path.source_mode_index].kind != ModeKind::Source) {
            ORVIK_WARN(kLogTarget, "Path of {} has no valid source mode", path.source_name);
            return std::unexpected(ConfigError::invalid_parameter());
        }
        const ConfigMode& source = config.modes[path.source_mode_index];
        placements.push_back(Placement{path.source_name, true, source.position_x, source.position_y,
                                       source.width, source.height});
    }

    const bool wait = (options & kApplyWaitForChange) != 0;
    // Armed before the call because the announcement can arrive on another thread while the
    // backend is still applying. Armed afterwards, it would be missed and the wait would run to
    // its timeout.
    if (wait) arm_wait();
    auto result = backend_->apply_layout(placements, options);
    // Called whatever the result is, as this is also what disarms the wait.
    if (wait) wait_for_change();
    if (!result) {
        ORVIK_DEBUG(kLogTarget, "Applying the display configuration failed: {}",
                    debug(result.error()));
    }
    return result;
}

// Lets a backend with a topology database do the extending itself; otherwise it places the outputs
// in a row from left to right. kApplyAllowChanges is removed from the options either way. Failures
// are seen in the log alone, as nothing is returned.
void DisplayConfigurator::apply_extend(std::uint32_t options) {
    const bool wait = (options & kApplyWaitForChange) != 0;
    if (backend_->has_topology_database()) {
        if (wait) arm_wait();
        auto result = backend_->apply_stored_extend(options & ~kApplyAllowChanges);
        if (wait) wait_for_change();
        if (!result)
            ORVIK_DEBUG(kLogTarget, "Extending the desktop failed: {}", debug(result.error()));
        return;
    }
    auto layout = backend_->read_layout();
    if (!layout) {
        ORVIK_WARN(kLogTarget, "Cannot read the display layout for extend: {}", layout.error());
        return;
    }
    std::vector<Placement> placements;
    std::int32_t x = 0;
    for (const LayoutOutput& output : *layout) {
        // An output that is active is kept even when it reports no connection.
        if (!output.connected && !output.active) continue;
        // Active outputs keep their current size, while those being switched on take their
        // preferred one. An output with a zero side is skipped and takes no room in the row.
        const std::uint32_t width = output.active ? output.width : output.preferred_width;
        const std::uint32_t height = output.active ? output.height : output.preferred_height;
        if (width == 0 || height == 0) continue;
        // Outputs 1920, 2560 and 1280 wide land at x 0, 1920 and 4480, all with their top at 0.
        placements.push_back(Placement{output.name, true, x, 0, width, height});
        x += static_cast<std::int32_t>(width);
    }
    if (wait) arm_wait();
    auto result = backend_->apply_layout(placements, options & ~kApplyAllowChanges);
    if (wait) wait_for_change();
    if (!result) ORVIK_DEBUG(kLogTarget, "Extending the desktop failed: {}", debug(result.error()));
}

// Queries afresh on each call. A monitor that is not found is a success with 0,0, so the result
// cannot be told from a monitor at the origin except by the log.
std::expected<std::pair<std::int32_t, std::int32_t>, MonitorError>
DisplayConfigurator::config_position(const HostMonitor& monitor) const {
    auto config = query(ConfigQuery::ActivePaths);
    if (!config) return std::unexpected(config.error());
    const auto info = monitor_configuration(*config, monitor);
    if (!info) {
        ORVIK_WARN(kLogTarget, "Unable to find monitor in config, returning 0,0");
        return std::pair<std::int32_t, std::int32_t>{0, 0};
    }
    return std::pair{info->source_mode.position_x, info->source_mode.position_y};
}

// Reads the current configuration, moves one source and applies the whole again. A monitor that is
// not found counts as success, with nothing applied.
std::expected<void, MonitorError> DisplayConfigurator::set_config_position(
    const HostMonitor& monitor, std::int32_t x, std::int32_t y) {
    auto config = query(ConfigQuery::ActivePaths);
    if (!config) return std::unexpected(config.error());
    auto info = monitor_configuration(*config, monitor);
    if (!info) {
        ORVIK_WARN(kLogTarget, "Unable to find monitor in config, position remains unchanged");
        return {};
    }
    info->source_mode.position_x = x;
    info->source_mode.position_y = y;
    // apply reads config.modes, so without this step it would send the old position.
    store_source_mode(*config, *info);
    // Blocks until a change is announced or kChangeWait has passed; a timeout alone is not
    // reported as an error.
    auto applied = apply(*config, kApplyNoOptimization | kApplyWaitForChange);
    if (!applied)
        return std::unexpected(MonitorError{MonitorError::ApplyConfigError{applied.error()}});
    return {};
}

void DisplayConfigurator::notify_display_changed() {
    {
        std::lock_guard lock(mutex_);
        // Events outside a wait are dropped, so last_announced_ keeps telling about the latest
        // wait.
        if (!waiting_) return;
        waiting_ = false;
        last_announced_ = true;
    }
    changed_.notify_all();
}

// False from arm_wait until an event arrives, and false still after a wait that timed out.
bool DisplayConfigurator::last_change_announced() const {
    std::lock_guard lock(mutex_);
    return last_announced_;
}

void DisplayConfigurator::arm_wait() {
    // Both flags change under one lock, so the callback cannot see a new wait with the old result.
    std::lock_guard lock(mutex_);
    waiting_ = true;
    last_announced_ = false;
}

void DisplayConfigurator::wait_for_change() {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so an event that came during the backend call
    // returns at once. It also guards against spurious wake-ups.
    const bool announced = clock_.wait_for(lock, changed_, kChangeWait, [&] { return !waiting_; });
    // After a timeout this closes the wait, so a late event no longer counts as its announcement.
    waiting_ = false;
    if (announced) {
        ORVIK_DEBUG(kLogTarget, "Display change announced");
    } else {
        ORVIK_DEBUG(kLogTarget, "No display change announced within 5 s");
    }
}

}  // namespace orvik_monitor
