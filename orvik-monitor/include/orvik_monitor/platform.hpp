#pragma once
// The display facilities of the platform this program was built for, on the host it runs on.
// Each platform's backend folder (src/backends/<platform>/) implements these two calls, so the
// application and nyra-tool choose the host's backends without naming a platform. The emulated
// bench is chosen above them, by NYRA_SIMULATOR.

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <orvik_core/clock.hpp>

#include "orvik_monitor/backend.hpp"
#include "orvik_monitor/events.hpp"

namespace orvik_monitor {

/// One variable of the environment the host's session is described by (on Linux, DISPLAY
/// names the X display); none when it is unset. Passed in, so a backend reads no hidden input.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// The process's own environment.
inline EnvironmentLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

/// The host's display backend: monitors with their EDIDs, the display configuration, and DDC/CI
/// channels whose pacing waits on `clock` (which must outlive the channels). Never null: when
/// the platform's preferred source cannot be opened, a reduced one stands in (see the platform's
/// header for what each can give).
std::shared_ptr<DisplayBackend> make_platform_backend(const EnvironmentLookup& environment,
                                                      orvik_core::Clock& clock);

/// Starts the host's display, device and power notification sources feeding `listener.raise`.
/// A source that cannot be set up is logged and left out. Attach the result to the listener
/// (or destroy it before the listener).
std::unique_ptr<EventSource> start_platform_event_sources(DisplayEventListener& listener,
                                                          const EnvironmentLookup& environment);

}  // namespace orvik_monitor
