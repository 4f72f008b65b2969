// Process entry of the operator tool: prepares crash reporting, the log, the firmware cache and
// images, the application state and (for a known operator) the device worker, then runs the
// window until it closes. Takes no command-line arguments. Ctrl-C and SIGTERM end the window
// (or the missing-resources box) the way "Exit" does.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app_context.hpp"
#include "backend_selection.hpp"
#include "bench_stand_ins.hpp"
#include "firmware_discovery.hpp"
#include "install_layout.hpp"
#include "main_window.hpp"
#include "message_box.hpp"
#include "nyra_manager/nyra_manager.hpp"
#include "nyra_manager/reporting.hpp"
#include "nyra_settings/settings.hpp"
#include "operator_record.hpp"
#include "orvik_core/executable.hpp"
#include "orvik_core/known_folders.hpp"
#include "orvik_core/panic.hpp"
#include "orvik_crash/crash.hpp"
#include "orvik_identity/app_identity.hpp"
#include "orvik_logger/level_overrides.hpp"
#include "orvik_logger/logger.hpp"
#include "quit_on_signal.hpp"
#include "saved_state.hpp"
#include "state.hpp"
#include "station.hpp"
#include "version.hpp"

namespace fs = std::filesystem;
using namespace nyra_test_gui;

namespace {
constexpr const char* kTarget = "nyra_test_gui";
using orvik_logger::LevelFilter;

std::optional<orvik_crash::ShutdownGuard> start_crash_reporting(const nyra::settings::Settings& s,
                                                                const fs::path& database) {
    orvik_crash::Options options;
    options.dsn = s.crash_dsn;
    options.release = kRelease;
    options.handler_path = (database.parent_path() / "crashpad_handler.exe").string();
    options.database_path = database.string();
    auto guard =
        orvik_crash::init(std::move(options), std::make_shared<orvik_crash::SystemHttpPost>());
    if (!guard) return std::nullopt;  // disabled or unusable: the tool runs without reports
    orvik_crash::set_tag("app_name", kAppName);
    orvik_crash::set_tag("locale", "English");
    return std::move(*guard);
}

void set_crash_user(const OperatorRecord& user) {
    orvik_crash::set_user({user.uuid, user.name, user.email, "{{auto}}"});
}

int run() {
    // Signals that come before the window runs are acted on once it does.
    ui::catch_quit_signals();

    // Crash reporting, configured from the service settings.
    orvik_crash::install_panic_hook();
    const auto folders = orvik_core::known_folders();
    const auto settings_path = nyra::settings::settings_file(folders.roaming_app_data);
    auto settings =
        nyra::settings::load_settings(settings_path, nyra::settings::process_environment());
    std::optional<orvik_crash::ShutdownGuard> crash_guard;
    // The resources folder in the working directory, or the installed package's; an installed
    // package keeps crash events in the operator's data folder.
    const auto identity = orvik_identity::AppIdentity::from_app_name(kAppIdentifier);
    const fs::path user_data_folder = folders.local_app_data.empty()
                                          ? fs::path()
                                          : folders.local_app_data /
                                                std::string(identity.organization()) /
                                                std::string(identity.application());
    // The working directory as ".", so log lines name "./resources/firmware/..." as a bench
    // folder is known.
    auto layout = install_layout::resolve(".", orvik_core::executable_path(), user_data_folder);
    // Crash events are kept where they can be written: an installation's resources may be
    // read-only for the operator. Nothing is made for a tool that reports no crashes or has no
    // resources.
    if (std::error_code exists; settings && !settings->crash_dsn.empty() &&
                                fs::is_directory(layout.resources / "firmware", exists)) {
        layout = install_layout::with_writable_crash_database(std::move(layout), user_data_folder);
    }
    if (settings) crash_guard = start_crash_reporting(*settings, layout.crash_database);

    // The log, in the local application-data folder named by the identity.
    if (folders.local_app_data.empty()) {
        std::fprintf(stderr,
                     "Failed to setup logging: the local application-data folder is unknown (set "
                     "HOME or XDG_DATA_HOME)\n");
        return 1;
    }
    const fs::path log_folder = folders.local_app_data / std::string(identity.organization()) /
                                std::string(identity.application());
    auto config = orvik_logger::Logger::create(LevelFilter::Warn, log_folder,
                                               std::string(identity.application()));
    config.add_module_filter("nyra", LevelFilter::Debug)
        .add_module_filter("nyra_setup", LevelFilter::Debug)
        .add_module_filter("orvik_monitor", LevelFilter::Info)
        .add_module_filter("nyra_test_gui", LevelFilter::Debug);
    // An engineer's NYRA_LOG overrides the levels above; a malformed value is ignored and
    // reported once, as a warning (the log's console copy puts it on standard error).
    std::optional<std::string> level_override_error;
    if (const char* levels = std::getenv(std::string(orvik_logger::kLevelVariable).c_str())) {
        if (auto overrides = orvik_logger::parse_level_overrides(levels)) {
            orvik_logger::apply(config, *overrides);
        } else {
            level_override_error = fmt::format(
                "Ignoring {}=\"{}\": {}", orvik_logger::kLevelVariable, levels, overrides.error());
        }
    }
    auto started = std::move(config).start();
    if (!started) {
        if (level_override_error) std::fprintf(stderr, "%s\n", level_override_error->c_str());
        std::fprintf(stderr, "Failed to setup logging: %s\n",
                     std::string(orvik_logger::to_string(started.error())).c_str());
        return 1;
    }
    std::optional<orvik_logger::StartedLogger> logger(std::move(*started));

    // The version line opens the log.
    ORVIK_INFO(kTarget, "App: {}", version_line());
    if (level_override_error) ORVIK_WARN(kTarget, "{}", *level_override_error);
    if (!settings)
        ORVIK_ERROR(kTarget, "Service settings not loaded: {}",
                    nyra::settings::to_string(settings.error()));

    // The firmware cache.
    const fs::path firmware_cache = folders.local_app_data / "Marovane" / "firmware";
    std::error_code ec;
    fs::create_directories(firmware_cache, ec);
    if (ec) {
        ORVIK_ERROR(kTarget, "Failed to create the firmware cache folder {}: {}",
                    firmware_cache.string(), ec.message());
        return 1;
    }

    // The resources; without them there is only the box saying so.
    ORVIK_INFO(kTarget, "Resources: {}, crash events: {}", layout.resources.string(),
               layout.crash_database.string());
    const fs::path firmware_dir = layout.resources / "firmware";
    if (!fs::exists(firmware_dir, ec)) {
        ORVIK_ERROR(kTarget, "Local resource path does not exists");
        ui::show_missing_resources_box();
        return 0;
    }

    // The firmware images shipped in the resources, copied into the cache.
    firmware_discovery::discover(firmware_dir, firmware_cache);

    // The application state, with the saved operator when the saved details are complete.
    AppState state;
    AppContext context;
    // The hardware backends, chosen once from NYRA_SIMULATOR, NYRA_SIM_STATE and NYRA_SIM_CLOCK
    // (a value that cannot be used is reported and the real host used). They stay alive in the
    // context for the whole run; the worker finds and opens units on them. On the bench's
    // virtual clock the units are talked to on `backends->clock`, while the window and the
    // worker's poll keep the real one.
    context.backends =
        std::make_shared<Backends>(*process_backends(*context.clock, BadBackendValue::UseRealHost));
    // The station: outbox, report sink and the worker's ports. Without loaded settings the sink
    // has no base URL and keeps every report in the outbox, and Verify Genuine has no validation
    // service. The firmware update looks in the resources the tool runs with, then in the cache.
    nyra::settings::Settings service_settings = settings ? *settings : nyra::settings::Settings{};
    // On the emulated bench, its own services stand in for those the settings do not name, and
    // its firmware images are searched last; they end with the process.
    const BenchStandIns bench_stand_ins =
        stand_in_for_missing_services(*context.backends, service_settings, folders.local_app_data);
    StationOptions station_options;
    station_options.local_app_data = folders.local_app_data;
    station_options.outbox_folder = bench_stand_ins.outbox;
    station_options.firmware_folders = {firmware_dir, firmware_cache, bench_stand_ins.firmware};
    auto station = assemble_station(*context.backends, service_settings, station_options);
    context.worker_ports = station.worker_ports;
    context.waiting_reports = [outbox = station.outbox] { return outbox->waiting(); };
    context.dropped_reports = [outbox = station.outbox] {
        const auto d = outbox->dropped();
        return d.test_reports + d.error_reports;
    };
    // What earlier starts could not upload, oldest first, beside the worker and off the UI
    // thread. Closing the window abandons the upload under way; its report waits for the next
    // start.
    std::jthread resend = nyra_manager::reporting::start_sending_waiting_reports(station.reports);
    context.saved_state_file = saved_state::file_path(folders.roaming_app_data);
    context.set_crash_user = set_crash_user;
    if (auto loaded = saved_state::load(context.saved_state_file); !loaded) {
        ORVIK_ERROR(kTarget, "Failed to load user details from disk: {}",
                    saved_state::debug(loaded.error()));
    } else if (details_complete(loaded->name, loaded->email)) {
        state.set_operator(std::move(*loaded));
    }

    // A known operator starts the worker at once.
    if (details_complete(state.name, state.email)) {
        set_crash_user(state.operator_record());
        nyra_manager::start_worker(state, context);
        state.screen = Screen::Waiting;
    }

    // The window, until it closes. Closing it stops the worker.
    ui::run_main_window(std::move(state), context);

    // A worker that did not end within its shutdown wait still runs: then the process ends
    // here, once the log is flushed.
    nyra_manager::end_process_if_worker_left_running(0);

    // Shutdown: the outbox's sending (it logs), the log, then crash reporting.
    resend.request_stop();
    resend.join();
    logger.reset();
    crash_guard.reset();
    return 0;
}
}  // namespace

int main() {
    try {
        return run();
    } catch (const orvik_core::Panic&) {
        // Reported by the panic hook already; a panic on the main thread ends the process.
        return 101;
    }
}
