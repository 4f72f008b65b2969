/*
 * Turns the outputs reported by a display backend into HostMonitor objects. One pass over the
 * outputs finds the top left corner of the whole desktop, and a second builds each monitor with
 * its rectangle shifted to that corner, along with the shared backend and clock. The manufacturer
 * lookup runs the same enumeration and then filters it.
 */
#include "orvik_monitor/display_enumerator.hpp"

#include <algorithm>
#include <limits>

#include <orvik_logger/logger.hpp>

namespace orvik_monitor {

namespace {

inline constexpr std::string_view kLogTarget = "orvik_monitor";

// Text other than the three known values is replaced by the unknown marker, so monitors never
// carry an arbitrary string from the backend.
std::string awareness_text(const std::string& reported) {
    if (reported == kAwarenessUnaware || reported == kAwarenessSystem ||
        reported == kAwarenessPerMonitor) {
        return reported;
    }
    return std::string(kAwarenessUnknown);
}

}  // namespace

std::expected<std::vector<HostMonitor>, MonitorError> enum_monitors(
    const std::shared_ptr<DisplayBackend>& backend, orvik_core::Clock& clock) {
    ORVIK_TRACE(kLogTarget, "enum_monitors");
    auto host = backend->read_outputs();
    if (!host) return std::unexpected(host.error());

    const std::string awareness = awareness_text(host->dpi_awareness);
    ORVIK_DEBUG(kLogTarget, "Process dpi awareness: {}", awareness);

    const bool more_than_one = host->outputs.size() > 1;
    // Starting at the largest value lets the first output set the minimum, even when it is
    // negative. With no outputs the value stays unused and the result is an empty list.
    std::int32_t min_left = std::numeric_limits<std::int32_t>::max();
    std::int32_t min_top = std::numeric_limits<std::int32_t>::max();
    for (const OutputInfo& output : host->outputs) {
        min_left = std::min(min_left, output.desktop_rect.left);
        min_top = std::min(min_top, output.desktop_rect.top);
    }

    std::vector<HostMonitor> monitors;
    monitors.reserve(host->outputs.size());
    for (OutputInfo& output : host->outputs) {
        const Dpi& dpi = output.dpi;
        ORVIK_TRACE(kLogTarget, "Effective DPI: {}x{}", dpi.effective.x, dpi.effective.y);
        ORVIK_TRACE(kLogTarget, "Angular DPI: {}x{}", dpi.angular.x, dpi.angular.y);
        ORVIK_TRACE(kLogTarget, "Raw DPI: {}x{}", dpi.raw.x, dpi.raw.y);
        ORVIK_TRACE(kLogTarget, "Default DPI: {}x{}", dpi.default_dpi.x, dpi.default_dpi.y);

        // This reference and `dpi` point into `output`, so they must not be used after the output
        // is moved into the parts below.
        const Rect& r = output.desktop_rect;
        HostMonitor::Parts parts;
        parts.dpi_awareness = awareness;
        // With outputs starting at -1920 and 0, min_left is -1920 and the left edges become 0 and
        // 1920. Width and height don't change.
        parts.normalized_rect =
            Rect{r.left - min_left, r.top - min_top, r.right - min_left, r.bottom - min_top};
        parts.more_than_one_output = more_than_one;
        parts.backend = backend;
        // Only the address is handed over, so the clock must stay alive while a monitor may use
        // it.
        parts.clock = &clock;
        parts.output = std::move(output);
        monitors.emplace_back(std::move(parts));
    }
    return monitors;
}

std::expected<std::vector<HostMonitor>, MonitorError> monitors_with_manufacturer(
    const std::shared_ptr<DisplayBackend>& backend, std::string_view manufacturer,
    orvik_core::Clock& clock) {
    // Filtering comes after the full enumeration, so a match keeps its position relative to all
    // outputs and its flag still counts the others.
    auto monitors = enum_monitors(backend, clock);
    if (!monitors) return std::unexpected(monitors.error());
    std::vector<HostMonitor> matching;
    for (HostMonitor& monitor : *monitors) {
        // The vendor id must match exactly. No match gives an empty list, not an error.
        if (monitor.vendor_info().vendor_id == manufacturer) matching.push_back(std::move(monitor));
    }
    return matching;
}

}  // namespace orvik_monitor
