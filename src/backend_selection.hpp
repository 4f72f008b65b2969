#pragma once
// The hardware backends of one process (the host's displays and the HID library) and how they
// are chosen: the real host, or the emulated bench that NYRA_SIMULATOR names, with the units'
// state file NYRA_SIM_STATE names, on the clock NYRA_SIM_CLOCK picks. Both programs (the window
// and nyra-tool) choose them once, through process_backends, which is the only place the three
// variables are read; everything else is handed the chosen backends.

#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nyra/hid/hid.hpp>
#include <nyra_sim/bench.hpp>
#include <orvik_core/clock.hpp>
#include <orvik_monitor/backend.hpp>
#include <orvik_monitor/events.hpp>
#include <orvik_monitor/platform.hpp>

namespace nyra_test_gui {

/// The values of the variables that choose the backends; an empty value counts as unset.
struct BackendVariables {
    /// NYRA_SIMULATOR: a preset (usbc, hdmi, mdp) or the path of a scenario file.
    std::string simulator;
    /// NYRA_SIM_STATE: the file that carries the emulated units from one process to the next.
    std::string state;
    /// NYRA_SIM_CLOCK: "virtual" or "real".
    std::string clock;

    /// The values in this process's environment.
    static BackendVariables of_process();
};

struct Backends {
    /// The emulated bench, when one was selected; `display` and `hid` are its host and HID
    /// library then.
    std::optional<nyra::sim::Bench> bench;
    std::shared_ptr<orvik_monitor::DisplayBackend> display;
    /// Null when the HID library could not be started (logged); `hid_problem` says why.
    std::shared_ptr<nyra::hid::HidApi> hid;
    std::string hid_problem = "the HID library is not available";
    /// "the real host", or "the emulated bench (<NYRA_SIMULATOR value>)", followed by " on the
    /// virtual clock" when the bench runs on virtual time.
    std::string description;
    /// What was ignored while choosing, for an engineer's terminal (already logged as
    /// warnings): "ignoring NYRA_SIM_CLOCK=virtual: the real host always runs on the real clock".
    std::vector<std::string> warnings;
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

/// The backends `variables` select: the real ones when no simulator is named, otherwise the
/// emulated bench of a preset (usbc, hdmi, mdp) or of a scenario file, keeping its units in the
/// state file when one is named. An unknown preset, an unreadable file, an invalid scenario or
/// an unreadable state file is an error text naming the variable and its value. A clock value
/// "virtual" runs the bench on virtual time, "real" on `clock`, whatever the scenario says;
/// another value is an error naming NYRA_SIM_CLOCK. The real host always runs on `clock`: a
/// clock value given with it is ignored, with a warning. Logs at info which backends are in use
/// (target "nyra_test_gui::backend_selection"). `clock` must outlive the backends.
std::expected<Backends, std::string> select_backends(const BackendVariables& variables,
                                                     orvik_core::Clock& clock,
                                                     const RealBackendMakers& real);

/// select_backends as the window uses it: a bad value is logged as an error and written to
/// `complaints` as well, and the real backends are used.
Backends start_backends(const BackendVariables& variables, orvik_core::Clock& clock,
                        const RealBackendMakers& real, std::FILE* complaints = stderr);

/// What a program does with a variable value it cannot use.
enum class BadBackendValue {
    /// The choice fails with the error text (nyra-tool: the command fails).
    Refuse,
    /// Logged, written to standard error, and the real host used (the window).
    UseRealHost,
};

/// The backends of this process: reads NYRA_SIMULATOR, NYRA_SIM_STATE and NYRA_SIM_CLOCK once
/// and selects among the bench and the platform's real backends (on `clock`). Both programs
/// call this once and pass the result down. `clock` must outlive the backends.
std::expected<Backends, std::string> process_backends(orvik_core::Clock& clock,
                                                      BadBackendValue on_bad_value);

/// Makes `listener` follow the display changes of `backends` until it stops its sources: the
/// bench's announcements, or the host's notification sources of this platform. Nothing without
/// a display backend.
void follow_display_events(const Backends& backends, orvik_monitor::DisplayEventListener& listener);

}  // namespace nyra_test_gui
