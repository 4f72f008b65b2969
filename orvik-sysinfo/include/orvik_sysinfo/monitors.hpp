#pragma once
// The monitors part of the machine profile, shared by every platform's collector: the display
// enumerator's monitors and, for each, a probe of its DDC/CI control channel.

#include <memory>
#include <string_view>
#include <vector>

#include <orvik_core/clock.hpp>
#include <orvik_monitor/backend.hpp>
#include <orvik_monitor/ddc.hpp>
#include <orvik_monitor/monitor.hpp>

#include "orvik_sysinfo/records.hpp"

namespace orvik_sysinfo {

/// Probes a monitor's DDC/CI channel: clears its quiet mark, requests and parses the capabilities
/// (the quiet mark is set again when that fails), then reads each of kProbedVcpCodes once, in
/// order, whatever the capabilities request gave. A null channel (a monitor without DDC/CI) is
/// all false. Talks to the monitor: each step is a DDC/CI exchange that competes with any other
/// traffic to it, so call it from the thread that owns the channel.
VcpInfo probe_vcp(orvik_monitor::DdcChannel* control);

/// A monitor's record: product name, current resolution, logical density, adapter name, EDID
/// identification, and the probe of its control channel.
MonitorInfo monitor_info(const orvik_monitor::HostMonitor& monitor);

/// One record per monitor of the enumeration of `display`, in its order; the monitors are
/// released before returning. When the enumeration fails, logs "Error querying monitors: " and
/// the error's text at error level under `log_target` and returns an empty list. A null
/// `display` lists nothing.
std::vector<MonitorInfo> collect_monitors(
    const std::shared_ptr<orvik_monitor::DisplayBackend>& display, std::string_view log_target,
    orvik_core::Clock& clock = orvik_core::steady_clock());

}  // namespace orvik_sysinfo
