#pragma once
// The Windows display backend and its notification source.
//
// How the host facilities map on Windows (the records keep the shape of monitor.hpp):
// - outputs: the DXGI outputs of every adapter, in adapter then output order (index counts the
//   outputs kept), with their desktop rectangle, rotation and monitor handle (the output's
//   `handle`, an HMONITOR), and their mode list in R8G8B8A8_UNORM with interlaced and scaled modes,
//   in the order DXGI gives it. An output whose description or mode list cannot be read is left
//   out; the enumeration fails only when DXGI itself cannot be created.
// - adapter and device name: the adapter description and the output's source device name
//   ("\\.\DISPLAY1"), decoded from UTF-16 (empty when they are not valid UTF-16).
// - current mode: the mode of the first legacy (GDI) monitor attached to a source of the same
//   name, from EnumDisplaySettings; none when the source has no monitor entry. That monitor's
//   device name ("\\.\DISPLAY1\Monitor0") is the output's `ddc_bus`.
// - DPI: the process's awareness (GetProcessDpiAwareness) and the monitor's effective, angular,
//   raw and default DPI (GetDpiForMonitor). Without the awareness, or the effective, angular or
//   default DPI of any output, the enumeration fails; a missing raw DPI is 0.
// - EDID: from the monitor device class's registry (SetupAPI): the first value named like
//   "EDID" that decodes and whose vendor ID equals the one in the legacy monitor's device ID.
//   Only the vendor ID is compared, so two monitors of one manufacturer both take the first such
//   EDID. The registry device's container ID comes with it.
// - DDC/CI: the first physical monitor of the output's monitor handle (dxva2), only for an
//   output with a legacy monitor entry; released when the channel is dropped. The monitor
//   configuration API paces the DDC/CI exchanges itself, so the channel waits for nothing.
// - display configuration: QueryDisplayConfig. Each active path is one output of the layout,
//   named by its source's device name, so paths of a cloned source share one name and one source
//   area; a target no active path drives is listed switched off under its monitor device path.
//   Applying re-reads the active paths, moves and resizes the source modes of the named paths
//   (switching off paths placed disabled) and calls SetDisplayConfig with the supplied
//   configuration (option bit 0 adds no-optimization, bit 8 allow-changes); placements that name
//   no active path are left out. The topology database gives the topology of a DatabaseCurrent
//   read and the stored extend topology.
// - notifications: a hidden top-level window of class "OrvikMonitorListener" on its own thread,
//   which the system sends display-change, device-change and power broadcasts.
//
// Log targets "orvik_monitor::windows", "orvik_monitor::windows::dxgi",
// "orvik_monitor::windows::gdi", "orvik_monitor::util::edid_util" and
// "orvik_monitor::windows::enumerator_thread".

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "orvik_monitor/backend.hpp"
#include "orvik_monitor/events.hpp"

namespace orvik_monitor {

/// The class name of the listener window.
inline constexpr std::string_view kListenerWindowClass = "OrvikMonitorListener";

/// The backend of the host this process runs on. Every read asks the system afresh; thread-safe.
std::shared_ptr<DisplayBackend> make_windows_backend();

/// Creates the listener window on a thread of its own. It raises on `listener`: a display-change
/// message as MonitorConfigurationChanged, a device-change message as DeviceConfigurationChanged
/// (each (re)starting the listener's one-second timer of DisplayConfigurationLookup), the power
/// broadcasts of suspend as Sleep and of automatic resume as Resume. The error text says what could
/// not be created (a host without a desktop). Destroying the result closes the window and joins its
/// thread; destroy it before the listener.
std::expected<std::unique_ptr<EventSource>, std::string> start_listener_window(
    DisplayEventListener& listener);

}  // namespace orvik_monitor
