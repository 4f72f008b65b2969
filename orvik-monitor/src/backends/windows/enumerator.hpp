#pragma once
// One enumeration of the host: the three views of its screens (DXGI outputs, GDI displays, the
// monitor device registry) and per-monitor DPI, joined into the outputs the display library
// hands out. The views are asked through HostViews, so recorded answers can stand in for the
// system. Log target "orvik_monitor::windows".

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dxgi.hpp"
#include "edid_registry.hpp"
#include "gdi.hpp"
#include "orvik_monitor/backend.hpp"

namespace orvik_monitor::windows {

/// GetDpiForMonitor's kinds; the default kind is the effective DPI.
enum class DpiKind { Effective, Angular, Raw, Default };

/// What the system answers, one question at a time.
class HostViews {
  public:
    virtual ~HostViews() = default;
    /// The process's DPI awareness value (0 unaware, 1 system, 2 per monitor); none when it
    /// cannot be read.
    virtual std::optional<int> process_dpi_awareness() = 0;
    virtual std::vector<GdiDisplay> gdi_displays() = 0;
    virtual std::expected<std::vector<DxgiOutput>, MonitorError> dxgi_outputs() = 0;
    /// The DPI of one kind for a monitor handle; none when the system refuses it.
    virtual std::optional<DpiPair> dpi(std::uint64_t monitor, DpiKind kind) = 0;
    virtual std::vector<MonitorDevice> monitor_devices() = 0;
};

/// The views of the host this process runs on.
std::unique_ptr<HostViews> live_host_views();

/// "unaware", "system", "per_monitor" for 0, 1, 2; "unknown" otherwise.
std::string awareness_text(int awareness);

/// The outputs of one enumeration: every DXGI output with its four DPI pairs, the mode of the
/// first GDI display whose source has the output's device name, and the EDID the registry gives
/// for that display's vendor. Fails when the awareness, DXGI, or the effective, angular or
/// default DPI of an output cannot be read.
std::expected<HostOutputs, MonitorError> read_host_outputs(HostViews& views);

}  // namespace orvik_monitor::windows
