#pragma once
// The station both programs test units with: the outbox, the report sink, the device worker's
// setup (validation client, the maker's USB vendor ID, the firmware folders) and the worker's
// ports, built from the service settings and the chosen backends. The window and `nyra-tool run`
// both assemble it here and start the worker on it the same way (nyra_manager::start_worker),
// so a unit is tested, reported and kept in the outbox alike in both.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "backend_selection.hpp"
#include "nyra/firmware/files.hpp"
#include "nyra_manager/device_port.hpp"
#include "nyra_manager/nyra_manager.hpp"
#include "nyra_manager/reporting.hpp"
#include "nyra_settings/settings.hpp"
#include "orvik_reporting/outbox.hpp"

namespace nyra_test_gui {

/// What differs between the programs.
struct StationOptions {
    /// The per-user data folder; the outbox lives in it (reporting::outbox_folder).
    std::filesystem::path local_app_data;
    /// Another outbox folder (the emulated bench's report service has one of its own); empty:
    /// the one in `local_app_data`.
    std::filesystem::path outbox_folder;
    /// Where the firmware update looks for images: the window's resources and firmware cache,
    /// or for nyra-tool the resources beside the executable and the data folder's cache.
    nyra::firmware::SearchFolders firmware_folders;
    /// The test list every unit goes through (the window's is 2).
    std::uint8_t list_selector = nyra_manager::kListSelector;
    /// Told about every test report that was built and whether it was uploaded (on the worker's
    /// thread); empty: nobody is.
    std::function<void(const orvik_reporting::orvik_report::Report&,
                       const nyra_manager::ReportOutcome&)>
        on_test_report;
};

struct Station {
    /// Reports the service did not take wait here.
    std::shared_ptr<orvik_reporting::outbox::Outbox> outbox;
    /// The sink the worker reports through; its service also sends what waits in the outbox.
    std::shared_ptr<nyra_manager::reporting::ServiceReportSink> reports;
    /// Everything the worker is given at start.
    nyra_manager::WorkerPorts worker_ports;
};

/// The station on `backends` (the units are talked to on `backends.clock`) with `settings` (the
/// report and validation services and the USB vendor ID; defaults when they could not be
/// loaded). The reports' machine profile lists the monitors of `backends`. `backends` must
/// outlive the station and every worker started on it.
Station assemble_station(const Backends& backends, const nyra::settings::Settings& settings,
                         StationOptions options);

}  // namespace nyra_test_gui
