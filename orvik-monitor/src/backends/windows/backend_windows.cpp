// The Windows display backend: the enumeration joins DXGI, GDI and the monitor device registry
// (enumerator.hpp), DDC/CI goes through dxva2 (ddc_dxva2.hpp), the configuration through the
// display configuration calls (ccd.hpp).

#include <windows.h>

#include <orvik_logger/logger.hpp>

#include "ccd.hpp"
#include "ddc_dxva2.hpp"
#include "enumerator.hpp"
#include "listener_window.hpp"
#include "orvik_monitor/windows.hpp"

namespace orvik_monitor {

namespace {

// Apart from is_connected, which asks Windows directly, the overrides forward to functions in
// windows:: and keep no result here. The layout and topology calls share display_config_, while
// DDC channels are opened with monitor_configuration_.
class WindowsBackend final : public DisplayBackend {
  public:
    std::expected<HostOutputs, MonitorError> read_outputs() override {
        // Each enumeration asks the system afresh and touches no shared state.
        return windows::read_host_outputs(*windows::live_host_views());
    }

    // The handle must be an HMONITOR widened to 64 bits; going through uintptr_t brings it back to
    // pointer width. A value that no longer names a monitor makes the call fail, which reads as
    // disconnected. Handles from read_layout pack an adapter and a target id instead, so they
    // don't work here.
    bool is_connected(std::uint64_t handle) override {
        MONITORINFOEXW info{};
        // GetMonitorInfoW tells MONITORINFOEXW from the shorter MONITORINFO by this size, so it
        // must be set before the call.
        info.cbSize = sizeof(info);
        return GetMonitorInfoW(reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(handle)),
                               &info) != FALSE;
    }

    std::shared_ptr<DdcChannel> open_control(const OutputInfo& output) override {
        return windows::open_ddc_channel(monitor_configuration_, output);
    }

    std::expected<std::vector<LayoutOutput>, std::string> read_layout() override {
        return windows::read_layout(*display_config_);
    }

    std::expected<void, ConfigError> apply_layout(std::span<const Placement> placements,
                                                  std::uint32_t options) override {
        return windows::apply_layout(*display_config_, placements, options);
    }

    bool has_topology_database() const override { return true; }

    std::expected<std::optional<Topology>, std::string> read_stored_topology() override {
        return windows::read_stored_topology(*display_config_);
    }

    std::expected<void, ConfigError> apply_stored_extend(std::uint32_t options) override {
        return windows::apply_stored_extend(*display_config_, options);
    }

  private:
    std::shared_ptr<windows::MonitorConfigurationApi> monitor_configuration_ =
        windows::live_monitor_configuration();
    std::shared_ptr<windows::DisplayConfigApi> display_config_ = windows::live_display_config();
};

}  // namespace

std::shared_ptr<DisplayBackend> make_windows_backend() {
    return std::make_shared<WindowsBackend>();
}

std::expected<std::unique_ptr<EventSource>, std::string> start_listener_window(
    DisplayEventListener& listener) {
    // A constructor can't return a failure, so a null window() signals it and this string carries
    // the reason. On that path the ListenerWindow is destroyed on return.
    std::string error;
    auto window = std::make_unique<windows::ListenerWindow>(listener, error);
    if (window->window() == nullptr) return std::unexpected(error);
    return window;
}

}  // namespace orvik_monitor
