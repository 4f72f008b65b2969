// The host's display facilities on Windows: DXGI, GDI and SetupAPI with per-monitor DPI, DDC/CI
// through dxva2, the display configuration calls, and the hidden listener window.

#include <orvik_logger/logger.hpp>

#include "orvik_monitor/platform.hpp"
#include "orvik_monitor/windows.hpp"

namespace orvik_monitor {

namespace {

inline constexpr std::string_view kLogTarget = "orvik_monitor::windows";

class NoSource final : public EventSource {};

}  // namespace

std::shared_ptr<DisplayBackend> make_platform_backend(const EnvironmentLookup& /*environment*/,
                                                      orvik_core::Clock& /*clock*/) {
    // dxva2 paces the DDC/CI exchanges itself: the channels have nothing to wait for.
    return make_windows_backend();
}

std::unique_ptr<EventSource> start_platform_event_sources(
    DisplayEventListener& listener, const EnvironmentLookup& /*environment*/) {
    auto window = start_listener_window(listener);
    if (!window) {
        ORVIK_WARN(kLogTarget, "No display notifications: {}", window.error());
        return std::make_unique<NoSource>();
    }
    return std::move(*window);
}

}  // namespace orvik_monitor
