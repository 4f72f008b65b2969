// The host's display facilities on Linux: XRandR on the X display of the session (DRM sysfs when
// there is none) with DDC/CI over /dev/i2c-N, and XRandR, udev and logind notifications.

#include "orvik_monitor/linux.hpp"
#include "orvik_monitor/platform.hpp"

namespace orvik_monitor {

std::shared_ptr<DisplayBackend> make_platform_backend(const EnvironmentLookup& environment,
                                                      orvik_core::Clock& clock) {
    return make_linux_backend(environment("DISPLAY").value_or(""), make_i2c_ddc_opener(clock));
}

std::unique_ptr<EventSource> start_platform_event_sources(
    DisplayEventListener& listener, const EnvironmentLookup& /*environment*/) {
    // The XRandR source opens the display named by DISPLAY itself, from the same environment.
    return start_linux_event_sources(listener, {});
}

}  // namespace orvik_monitor
