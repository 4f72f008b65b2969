/*
 * Builds a station from the back ends, settings and options in dependency order: the outbox goes
 * into the report sink, and the sink into the worker's ports.
 */
#include "station.hpp"

#include <utility>

#include "device_ports.hpp"

namespace nyra_test_gui {

Station assemble_station(const Backends& backends, const nyra::settings::Settings& settings,
                         StationOptions options) {
    Station station;
    station.outbox = std::make_shared<orvik_reporting::outbox::Outbox>(
        options.outbox_folder.empty()
            ? nyra_manager::reporting::outbox_folder(options.local_app_data)
            : options.outbox_folder);
    station.reports =
        nyra_manager::reporting::make_report_sink(settings, backends.display, station.outbox);
    if (options.on_test_report) station.reports->on_test_report(std::move(options.on_test_report));
    auto setup = device_worker_setup(backends, settings, *backends.clock);
    // Has to be set before the next call, which takes setup by move.
    setup.environment.firmware_folders = std::move(options.firmware_folders);
    station.worker_ports = device_worker_ports(std::move(setup), station.reports);
    // Set after the call above, whose result replaces worker_ports as a whole.
    station.worker_ports.list_selector = options.list_selector;
    return station;
}

}  // namespace nyra_test_gui
