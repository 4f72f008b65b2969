// The host the unit commands act on: the process's backends (the emulated bench NYRA_SIMULATOR
// selects, or the real host's displays and HID library), with the USB-C vendor ID from the
// service settings.

#include <nyra_settings/settings.hpp>
#include <orvik_core/known_folders.hpp>

#include "unit_commands.hpp"

namespace nyra_tool {

UnitHost unit_host(const nyra_test_gui::Backends& backends, std::uint16_t usb_vendor_id) {
    UnitHost unit_host;
    unit_host.host.display = backends.display;
    unit_host.host.hid = backends.hid;
    unit_host.host.clock = backends.clock;
    unit_host.host.usb_vendor_id = usb_vendor_id;
    unit_host.description = backends.description;
    unit_host.hid_problem = backends.hid_problem;
    return unit_host;
}

int unit_command(Args args, GlobalOptions options, const Console& console, ToolBackends& backends) {
    const auto command = parse_unit_command(args, std::move(options));
    if (!command) return usage_error(console, command.error());

    const auto settings = nyra::settings::load_settings(
        nyra::settings::settings_file(orvik_core::known_folders().roaming_app_data),
        nyra::settings::process_environment());
    if (!settings)
        return failure(console, fmt::format("cannot read the service settings: {}",
                                            nyra::settings::to_string(settings.error())));

    const auto chosen = backends.get(console);
    if (!chosen) return failure(console, chosen.error());
    return run_unit_command(*command, unit_host(**chosen, settings->usb_vendor_id), console);
}

}  // namespace nyra_tool
