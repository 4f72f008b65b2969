/*
 * Turns the monitors a display backend enumerates into plain records, probing over each one's
 * control channel which VCP codes it answers. The monitors are handled one after another, in
 * enumeration order. A missing backend or a failed enumeration gives an empty list, and the
 * failure is logged instead of returned.
 */
#include "orvik_sysinfo/monitors.hpp"

#include <orvik_logger/logger.hpp>
#include <orvik_monitor/display_enumerator.hpp>

namespace orvik_sysinfo {

VcpInfo probe_vcp(orvik_monitor::DdcChannel* control) {
    VcpInfo info;
    if (control == nullptr) return info;
    // A quiet channel skips the capabilities request and answers success without asking the
    // monitor; the probe has to ask it.
    control->set_quiet(false);
    info.capabilities_success = control->request_capabilities().has_value();
    // A failed request leaves the channel quiet, a successful one leaves it not quiet; the codes
    // below are read either way.
    if (!info.capabilities_success) control->set_quiet(true);
    // The unchecked dereference relies on find knowing each probed code, which a static_assert
    // beside its table guarantees.
    for (const auto code : kProbedVcpCodes)
        *info.opcode_successes.find(code) = control->read(code).has_value();
    return info;
}

MonitorInfo monitor_info(const orvik_monitor::HostMonitor& monitor) {
    MonitorInfo info;
    info.name = monitor.product_name();
    const auto size = monitor.screen_dimensions();
    info.resolution = {size.width, size.height};
    const auto density = monitor.logical_density();
    info.dpi = {density.x, density.y};
    info.adapter_name = monitor.adapter_name();
    const auto vendor = monitor.vendor_info();
    info.vendor_info = {vendor.vendor_id, vendor.product_id, vendor.serial, vendor.week,
                        vendor.year};
    // A monitor without a control channel passes null and keeps the default probe results.
    info.vcp_info = probe_vcp(monitor.control().get());
    return info;
}

std::vector<MonitorInfo> collect_monitors(
    const std::shared_ptr<orvik_monitor::DisplayBackend>& display, std::string_view log_target,
    orvik_core::Clock& clock) {
    std::vector<MonitorInfo> out;
    if (!display) return out;
    auto monitors = orvik_monitor::enum_monitors(display, clock);
    if (!monitors) {
        ORVIK_ERROR(log_target, "Error querying monitors: {}",
                    orvik_monitor::to_string(monitors.error()));
        return out;
    }
    out.reserve(monitors->size());
    for (const auto& m : *monitors) out.push_back(monitor_info(m));
    return out;
}

}  // namespace orvik_sysinfo
