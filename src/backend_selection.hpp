#pragma once
// The hardware backends of one run (the host's displays and the HID library) and how start-up
// chooses them: the real host, or the emulated bench that NYRA_SIMULATOR names, on the clock
// NYRA_SIM_CLOCK picks. main reads the variables once and passes their values in; nothing else
// looks at them.

#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nyra/hid/hid.hpp>
#include <nyra_sim/bench.hpp>
#include <orvik_core/clock.hpp>
#include <orvik_monitor/backend.hpp>
#include <orvik_monitor/platform.hpp>

namespace nyra_test_gui {

struct Backends {
    /// The emulated bench, when one was selected; `display` and `hid` are its host and HID
    /// library then.
    std::optional<nyra::sim::Bench> bench;
    std::shared_ptr<orvik_monitor::DisplayBackend> display;
    /// Null when the HID library could not be started (logged).
    std::shared_ptr<nyra::hid::HidApi> hid;
    /// "the real host" or "the emulated bench: <NYRA_SIMULATOR value>".
    std::string description;
    /// The clock the backends wait on, which whoever talks to the units (the device host, the
    /// display listener) must wait on too: the one given to select_backends, or the bench's own
    /// when it runs on virtual time. Idle loops (the worker's poll) keep the given clock.
    orvik_core::Clock* clock = nullptr;
};

/// How the real backends are made; tests pass makers of their own.
struct RealBackendMakers {
    std::function<std::shared_ptr<orvik_monitor::DisplayBackend>()> display;
    std::function<std::expected<std::shared_ptr<nyra::hid::HidApi>, nyra::hid::HidError>()> hid;
};

/// The host's display backend of the platform this program was built for (its session read from
/// `environment`), whose DDC/CI channels wait on `clock`, and the HID library. `clock` must
/// outlive the backends.
RealBackendMakers platform_backend_makers(orvik_monitor::EnvironmentLookup environment,
                                          orvik_core::Clock& clock);

/// The backends `simulator` (the value of NYRA_SIMULATOR, null when unset) selects: the real ones
/// when it is null or empty, otherwise the emulated bench of a preset (usbc, hdmi, mdp) or of a
/// scenario file. An unknown preset, an unreadable file or an invalid scenario is an error text
/// naming NYRA_SIMULATOR and the value. `clock_mode` (the value of NYRA_SIM_CLOCK) "virtual"
/// runs the bench on virtual time, "real" on `clock`, whatever the scenario says; another value
/// is an error naming NYRA_SIM_CLOCK. The real host always runs on `clock`: a `clock_mode` given
/// with it is ignored, with a warning in the log. `clock` must outlive the backends.
std::expected<Backends, std::string> select_backends(const char* simulator,
                                                     orvik_core::Clock& clock,
                                                     const RealBackendMakers& real,
                                                     const char* clock_mode = nullptr);

/// select_backends as start-up uses it: logs at info which backends are in use; a bad value is
/// logged as an error and written to `complaints` as well, and the real backends are used.
/// Log target "nyra_test_gui::backend_selection".
Backends start_backends(const char* simulator, orvik_core::Clock& clock,
                        const RealBackendMakers& real, std::FILE* complaints = stderr,
                        const char* clock_mode = nullptr);

}  // namespace nyra_test_gui
