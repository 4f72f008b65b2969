#pragma once
// Enumerating the host's monitors. Log target "orvik_monitor".

#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include <orvik_core/clock.hpp>

#include "orvik_monitor/backend.hpp"
#include "orvik_monitor/error.hpp"
#include "orvik_monitor/monitor.hpp"

namespace orvik_monitor {

/// The host's monitors in output order, made afresh from `backend` (which each monitor keeps for
/// `is_connected` and for opening its DDC/CI channel when `control` is first asked). Normalizes
/// desktop rectangles so the left-most and top-most edges are 0; opens no channel. Fails only
/// when the backend cannot enumerate. `clock` times the monitors' `age`; it must outlive them. Runs
/// on the caller's thread.
std::expected<std::vector<HostMonitor>, MonitorError> enum_monitors(
    const std::shared_ptr<DisplayBackend>& backend,
    orvik_core::Clock& clock = orvik_core::steady_clock());

/// The monitors of `enum_monitors` whose EDID vendor ID equals `manufacturer` ("ZKR"), in output
/// order. No match is an empty list; an enumeration error is passed through.
std::expected<std::vector<HostMonitor>, MonitorError> monitors_with_manufacturer(
    const std::shared_ptr<DisplayBackend>& backend, std::string_view manufacturer,
    orvik_core::Clock& clock = orvik_core::steady_clock());

}  // namespace orvik_monitor
