/*
 * Supplies a run on the emulated bench with firmware images and with the services that the
 * settings leave without a base URL. stand_in_for_missing_services writes the images first, then
 * starts one BenchServices object and writes its address and credentials into the caller's
 * settings. Clients must therefore be built from those settings after this call. A step that fails
 * is logged and leaves its part of the result empty.
 */
#include "bench_stand_ins.hpp"

#include <orvik_logger/logger.hpp>

namespace nyra_test_gui {

namespace {
constexpr std::string_view kTarget = "nyra_test_gui::bench";
}  // namespace

std::filesystem::path bench_folder(const std::filesystem::path& local_app_data) {
    return local_app_data / "Marovane" / "bench";
}

BenchStandIns stand_in_for_missing_services(const Backends& backends,
                                            nyra::settings::Settings& settings,
                                            const std::filesystem::path& local_app_data) {
    BenchStandIns stand_ins;
    if (!backends.bench) return stand_ins;
    const auto folder = bench_folder(local_app_data);

    // The firmware path is set only once the images are written, and a failure here does not keep
    // the services from starting.
    if (auto written = nyra::sim::services::write_bench_images(folder / "firmware")) {
        stand_ins.firmware = folder / "firmware";
        ORVIK_INFO(kTarget, "The emulated bench's firmware images are in {}",
                   stand_ins.firmware.string());
    } else {
        ORVIK_ERROR(kTarget, "The emulated bench's firmware images cannot be written: {}",
                    written.error());
    }

    nyra::sim::services::ServicesOptions options;
    // True asks for the bench's own service. With a report URL set and no validation URL, only
    // validation is started.
    options.reports = settings.report_base_url.empty();
    options.validation = settings.validation_base_url.empty();
    if (!options.reports) {
        ORVIK_INFO(kTarget, "A report service is configured; the emulated bench's own is not used");
    }
    if (!options.validation) {
        ORVIK_INFO(
            kTarget,
            "A device-validation service is configured; the emulated bench's own is not used");
    }
    // The firmware folder found above is still returned when both services are configured.
    if (!options.reports && !options.validation) return stand_ins;
    options.received_reports = folder / "received-reports";
    options.rules.registered_receipts = backends.bench->registered_receipts();
    options.rules.refused_receipts = backends.bench->services().refused_receipts;
    // `options` is moved away here, so the code below asks the started services what they offer.
    auto started = nyra::sim::services::BenchServices::start(std::move(options));
    if (!started) {
        ORVIK_ERROR(kTarget, "The emulated bench's services cannot start: {}", started.error());
        return stand_ins;
    }
    stand_ins.services = std::move(*started);
    // The result owns the services, so they last only as long as the caller keeps it.
    const auto& services = *stand_ins.services;
    if (services.reports()) {
        settings.report_base_url = services.base_url();
        settings.report_function_key = services.function_key();
        stand_ins.outbox = folder / "outbox";
        ORVIK_INFO(kTarget,
                   "The emulated bench's report service listens on {} and keeps the reports it "
                   "receives in {}; reports waiting for it are kept in {}",
                   services.base_url(), services.received_reports().string(),
                   stand_ins.outbox.string());
    }
    if (services.validation()) {
        settings.validation_base_url = services.base_url();
        settings.validation_access_id = services.access_id();
        settings.validation_secret = services.secret();
        ORVIK_INFO(kTarget,
                   "The emulated bench's device-validation service listens on {} and accepts the "
                   "receipts of the bench's units ({} registered, {} refused)",
                   services.base_url(), backends.bench->registered_receipts().size(),
                   backends.bench->services().refused_receipts.size());
    }
    return stand_ins;
}

}  // namespace nyra_test_gui
