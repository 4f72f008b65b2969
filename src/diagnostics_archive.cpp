/*
 * Generates the hardware report and turns its outcome into a DiagnosticsResult, holding either the
 * archive's path or an error text.
 */
#include "diagnostics_archive.hpp"

#include <utility>

#include "backend_selection.hpp"
#include "orvik_identity/app_identity.hpp"
#include "orvik_monitor/platform.hpp"
#include "salvex_reporter/reporter.hpp"

namespace nyra_test_gui {

DiagnosticsResult build_diagnostics_archive(const std::shared_ptr<Backends>& backends) {
    salvex_reporter::ReportSources sources;
    if (backends && backends->bench) {
        sources.displays = backends->display;
    } else {
        // Also taken when `backends` is null, so the archive can be built without any chosen
        // backends.
        sources.displays = orvik_monitor::make_platform_backend(
            orvik_monitor::process_environment(), orvik_core::steady_clock());
    }
    auto archive = salvex_reporter::generate_report(orvik_identity::AppIdentity::NyraIntegrity,
                                                    std::move(sources));
    if (!archive) {
        // The path stays unset on failure, which tells the two outcomes apart.
        return DiagnosticsResult{std::nullopt, salvex_reporter::to_string(archive.error())};
    }
    return DiagnosticsResult{archive->string(), {}};
}

}  // namespace nyra_test_gui
