// The host the unit commands act on: the emulated bench NYRA_SIMULATOR selects, or the real
// host's displays and HID library, with the USB-C vendor ID from the service settings.

#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nyra/hid/hid.hpp>
#include <nyra_settings/settings.hpp>
#include <nyra_sim/bench.hpp>
#include <nyra_sim/state.hpp>
#include <orvik_core/clock.hpp>
#include <orvik_core/known_folders.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/platform.hpp>

#include "unit_commands.hpp"

namespace nyra_tool {

int unit_command(Args args, GlobalOptions options, const Console& console) {
    const auto command = parse_unit_command(args, std::move(options));
    if (!command) {
        console.complain("nyra-tool: {}\nTry 'nyra-tool --help'.\n", command.error());
        return kExitUsage;
    }

    const auto settings = nyra::settings::load_settings(
        nyra::settings::settings_file(orvik_core::known_folders().roaming_app_data),
        nyra::settings::process_environment());
    if (!settings) {
        console.complain("nyra-tool: cannot read the service settings: {}\n",
                         nyra::settings::to_string(settings.error()));
        return kExitFailed;
    }

    orvik_core::Clock& clock = orvik_core::steady_clock();
    const char* simulator = std::getenv(std::string(nyra::sim::kSimulatorVariable).c_str());
    // The units' state file keeps consecutive commands acting on the same emulated units.
    const char* state = std::getenv(std::string(nyra::sim::kStateVariable).c_str());
    // "virtual" skips the bench's protocol waits; the real host ignores it.
    const char* clock_mode = std::getenv(std::string(nyra::sim::kClockVariable).c_str());
    auto bench = nyra::sim::Bench::from_environment(simulator, clock, state, clock_mode);
    if (!bench) {
        console.complain("nyra-tool: {}\n", nyra::sim::to_string(bench.error()));
        return kExitFailed;
    }

    UnitHost unit_host;
    unit_host.host.clock = &clock;
    unit_host.host.usb_vendor_id = settings->usb_vendor_id;
    if (*bench) {
        unit_host.host.display = (*bench)->host();
        unit_host.host.hid = (*bench)->hid();
        unit_host.host.clock = &(*bench)->clock();
        unit_host.description = fmt::format("the emulated bench ({})", simulator);
        if ((*bench)->clock_mode() == nyra::sim::ClockMode::Virtual)
            unit_host.description += " on the virtual clock";
    } else {
        if (clock_mode != nullptr && *clock_mode != '\0') {
            const auto note =
                fmt::format("ignoring {}={}: the real host always runs on the real clock",
                            nyra::sim::kClockVariable, clock_mode);
            ORVIK_WARN("nyra_tool", "{}", note);
            console.complain("nyra-tool: {}\n", note);
        }
        unit_host.host.display =
            orvik_monitor::make_platform_backend(orvik_monitor::process_environment(), clock);
        auto hid = nyra::hid::make_hidapi();
        if (hid) {
            unit_host.host.hid = std::move(*hid);
        } else {
            unit_host.hid_problem = fmt::format("the HID library cannot be started: {}",
                                                nyra::hid::to_string(hid.error()));
        }
        unit_host.description = "the real host";
    }
    return run_unit_command(*command, unit_host, console);
}

}  // namespace nyra_tool
