#pragma once
// What the emulated bench brings along besides its units: its own loopback validation and
// report services, for whichever of the two the service settings leave unconfigured, and its
// firmware images, so that a run on the bench needs nothing from outside. On the real host, and
// for a service the settings name, nothing is started: a configured service is always the one
// used.

#include <filesystem>
#include <memory>

#include <nyra_settings/settings.hpp>
#include <nyra_sim_services/services.hpp>

#include "backend_selection.hpp"

namespace nyra_test_gui {

struct BenchStandIns {
    /// The bench's services while the process runs (null: none started).
    std::unique_ptr<nyra::sim::services::BenchServices> services;
    /// The bench's firmware images (empty: not on the bench, or they could not be written).
    std::filesystem::path firmware;
    /// The outbox of the reports for the bench's report service (empty: the station's own), so
    /// that a real report never goes to the bench's service and a bench report never to a real
    /// one.
    std::filesystem::path outbox;
};

/// The bench's folder in the local application-data folder: "<local>/Marovane/bench", holding
/// "firmware", "received-reports" and "outbox".
std::filesystem::path bench_folder(const std::filesystem::path& local_app_data);

/// On the emulated bench (`backends.bench`): starts the bench's services for the report service
/// and the validation service that `settings` leaves without a base URL, points `settings` at
/// them with the bench's credentials, and writes the bench's firmware images. Logs what it
/// started and where received reports are kept (target "nyra_test_gui::bench"). A service
/// that cannot start is logged as an error and left out (the station then runs as without it).
BenchStandIns stand_in_for_missing_services(const Backends& backends,
                                            nyra::settings::Settings& settings,
                                            const std::filesystem::path& local_app_data);

}  // namespace nyra_test_gui
