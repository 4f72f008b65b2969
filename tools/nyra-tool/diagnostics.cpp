// nyra-tool diagnostics: the diagnostics archive the window's menu builds, for a bench reached
// over SSH. Monitors come from the emulated bench when NYRA_SIMULATOR selects one.

#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <nyra_sim/bench.hpp>
#include <orvik_identity/app_identity.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/platform.hpp>
#include <salvex_reporter/reporter.hpp>

#include "commands.hpp"

namespace nyra_tool {

int diagnostics(Args args) {
    if (!args.empty()) {
        fmt::print(stderr, "nyra-tool: diagnostics takes no arguments\nTry 'nyra-tool --help'.\n");
        return kExitUsage;
    }
    auto bench = nyra::sim::Bench::from_environment(std::getenv("NYRA_SIMULATOR"));
    if (!bench) {
        fmt::print(stderr, "nyra-tool: {}\n", nyra::sim::to_string(bench.error()));
        return kExitFailed;
    }
    salvex_reporter::ReportSources sources;
    if (*bench) {
        sources.displays = (*bench)->host();
    } else {
        sources.displays = orvik_monitor::make_platform_backend(
            orvik_monitor::process_environment(), orvik_core::steady_clock());
    }

    // The tool installs no log file: what went wrong in a diagnostic goes to standard error.
    orvik_logger::ScopedCapture capture;
    auto archive = salvex_reporter::generate_report(orvik_identity::AppIdentity::NyraIntegrity,
                                                    std::move(sources));
    for (const auto& line : capture.lines()) {
        if (line.level <= orvik_logger::Level::Warn && line.target.starts_with("salvex_reporter")) {
            fmt::print(stderr, "nyra-tool: {}\n", line.message);
        }
    }
    if (!archive) {
        fmt::print(stderr, "nyra-tool: cannot build the diagnostics archive: {}\n",
                   salvex_reporter::to_string(archive.error()));
        return kExitFailed;
    }
    fmt::print("{}\n", archive->string());
    return kExitOk;
}

}  // namespace nyra_tool
