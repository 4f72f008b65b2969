/*
 * Joins three views of the host's screens into one list of outputs. read_host_outputs drives the
 * work: it checks DPI awareness, takes the GDI displays and the DXGI outputs once, then reads DPI,
 * matches displays by device name and attaches an EDID for each DXGI output. The joining code asks
 * its questions through HostViews, and LiveHostViews answers them from the system. A failure of
 * awareness, DXGI or a required DPI kind ends the whole enumeration, while a missing raw DPI, GDI
 * match or EDID just leaves that part of the output at its defaults.
 */
#include "enumerator.hpp"

#include <windows.h>

#include <shellscalingapi.h>

#include <edid/parse.hpp>
#include <orvik_logger/logger.hpp>

namespace orvik_monitor::windows {

namespace {

inline constexpr std::string_view kLogTarget = "orvik_monitor::windows";

class LiveHostViews final : public HostViews {
  public:
    std::optional<int> process_dpi_awareness() override {
        PROCESS_DPI_AWARENESS awareness{};
        // A null process handle asks about the calling process.
        if (FAILED(GetProcessDpiAwareness(nullptr, &awareness))) return std::nullopt;
        return static_cast<int>(awareness);
    }
    std::vector<GdiDisplay> gdi_displays() override { return enum_gdi_displays(); }
    std::expected<std::vector<DxgiOutput>, MonitorError> dxgi_outputs() override {
        return enum_dxgi_outputs();
    }
    std::optional<DpiPair> dpi(std::uint64_t monitor, DpiKind kind) override {
        MONITOR_DPI_TYPE type = MDT_DEFAULT;
        switch (kind) {
            case DpiKind::Effective:
                type = MDT_EFFECTIVE_DPI;
                break;
            case DpiKind::Angular:
                type = MDT_ANGULAR_DPI;
                break;
            case DpiKind::Raw:
                type = MDT_RAW_DPI;
                break;
            case DpiKind::Default:
                type = MDT_DEFAULT;
                break;
        }
        UINT x = 0, y = 0;
        // The handle travels as a 64-bit integer, so it is brought to pointer width before it
        // becomes an HMONITOR.
        if (FAILED(GetDpiForMonitor(
                reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(monitor)), type, &x, &y))) {
            return std::nullopt;
        }
        return DpiPair{x, y};
    }
    std::vector<MonitorDevice> monitor_devices() override { return read_monitor_devices(); }
};

// The returned error names just the failed call; which DPI kind it was can be read from the log
// alone.
std::unexpected<MonitorError> dpi_failure(std::string_view which) {
    ORVIK_WARN(kLogTarget, "GetDpiForMonitor failed to fetch {} dpi", which);
    return std::unexpected(MonitorError::enumeration_failure("GetDpiForMonitor failed"));
}

// Asks for the kinds one after the other and stops at the first required one that fails. Raw is
// the exception: on failure dpi.raw keeps its initial value and the default kind is still asked
// for.
std::expected<Dpi, MonitorError> read_dpi(HostViews& views, std::uint64_t monitor) {
    Dpi dpi;
    const auto effective = views.dpi(monitor, DpiKind::Effective);
    if (!effective) return dpi_failure("effective");
    dpi.effective = *effective;
    const auto angular = views.dpi(monitor, DpiKind::Angular);
    if (!angular) return dpi_failure("angular");
    dpi.angular = *angular;
    if (const auto raw = views.dpi(monitor, DpiKind::Raw)) {
        dpi.raw = *raw;
    } else {
        ORVIK_WARN(kLogTarget, "GetDpiForMonitor failed to fetch raw api");
    }
    const auto default_dpi = views.dpi(monitor, DpiKind::Default);
    if (!default_dpi) return dpi_failure("default");
    dpi.default_dpi = *default_dpi;
    return dpi;
}

/// The registry, read once per enumeration and only when an output needs it.
class RegistryOnce {
  public:
    explicit RegistryOnce(HostViews& views) : views_(views) {}
    const std::vector<MonitorDevice>& devices() {
        // The optional separates "not read yet" from "read, and no devices", so an empty answer is
        // not asked for again. The returned reference stays valid as long as this object lives.
        if (!devices_) devices_ = views_.monitor_devices();
        return *devices_;
    }

  private:
    HostViews& views_;
    std::optional<std::vector<MonitorDevice>> devices_;
};

// Uses the first match alone. On each early return the EDID, container ID and physical size of the
// output stay as they were.
void attach_edid(OutputInfo& output, const std::vector<const GdiDisplay*>& matches,
                 RegistryOnce& registry) {
    if (matches.empty()) {
        ORVIK_ERROR(kLogTarget, "Unable to acquire vendor_id, gdi_info is empty");
        return;
    }
    const auto vendor = vendor_from_device_id(matches.front()->monitor.id);
    if (!vendor) {
        ORVIK_ERROR(kLogTarget, "Skipping fetch_edid after error getting basic Vendor Info: {}",
                    vendor.error());
        return;
    }
    // The registry is first touched here, once a vendor is known, so an enumeration without usable
    // device IDs never reads it.
    auto chosen = choose_edid(registry.devices(), vendor->vendor_id);
    if (!chosen) return;
    output.edid = std::move(chosen->edid);
    output.container_id = std::move(chosen->container_id);
    // The physical size comes from the preferred timing; without one the EDID bytes are still
    // kept.
    if (const auto parsed = edid::parse(output.edid); parsed && parsed->has_preferred_timing()) {
        output.width_mm = parsed->preferred_timing.width_mm;
        output.height_mm = parsed->preferred_timing.height_mm;
    }
}

}  // namespace

std::unique_ptr<HostViews> live_host_views() {
    return std::make_unique<LiveHostViews>();
}

std::string awareness_text(int awareness) {
    switch (awareness) {
        case 0:
            return std::string(kAwarenessUnaware);
        case 1:
            return std::string(kAwarenessSystem);
        case 2:
            return std::string(kAwarenessPerMonitor);
        default:
            return std::string(kAwarenessUnknown);
    }
}

std::expected<HostOutputs, MonitorError> read_host_outputs(HostViews& views) {
    // Asked first because the DPI values the system gives depend on the awareness of the process.
    const auto awareness = views.process_dpi_awareness();
    if (!awareness) {
        ORVIK_WARN(kLogTarget, "GetProcessDpiAwareness failed");
        return std::unexpected(MonitorError::enumeration_failure("GetProcessDpiAwareness failed"));
    }
    HostOutputs host;
    host.dpi_awareness = awareness_text(*awareness);

    const std::vector<GdiDisplay> gdi = views.gdi_displays();
    auto dxgi = views.dxgi_outputs();
    if (!dxgi) return std::unexpected(dxgi.error());

    RegistryOnce registry(views);
    for (DxgiOutput& d : *dxgi) {
        auto dpi = read_dpi(views, d.monitor);
        if (!dpi) return std::unexpected(dpi.error());

        // These point into gdi, which is not changed during the loop. One source with two monitors
        // yields two matches, because each GdiDisplay carries a copy of its source; the front one
        // is then the monitor with the lower index.
        std::vector<const GdiDisplay*> matches;
        for (const GdiDisplay& g : gdi) {
            if (g.source.name == d.device_name) {
                ORVIK_TRACE(kLogTarget, "dxgi/gdi monitor match");
                matches.push_back(&g);
            }
        }
        ORVIK_DEBUG(kLogTarget, "DXGI monitor ({}) has {} matching GDI monitors", d.device_name,
                    matches.size());

        OutputInfo output;
        output.adapter = std::move(d.adapter);
        // The name moves out here, so the matching and the log line above must come first.
        output.device_name = std::move(d.device_name);
        output.desktop_rect = d.desktop_rect;
        output.attached_to_desktop = d.attached_to_desktop;
        output.rotation = d.rotation;
        output.handle = d.monitor;
        output.modes = std::move(d.modes);
        output.index = d.index;
        output.output_index = d.output_index;
        output.dpi = *dpi;
        // An output without a GDI match is still listed, with current_mode and ddc_bus left at
        // their defaults.
        if (!matches.empty()) {
            output.current_mode = matches.front()->mode;
            output.ddc_bus = matches.front()->monitor.name;
        }
        attach_edid(output, matches, registry);
        host.outputs.push_back(std::move(output));
    }
    return host;
}

}  // namespace orvik_monitor::windows
