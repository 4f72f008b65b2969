// nyra-tool diagnostics: the diagnostics archive the window's menu builds, for a bench reached
// over SSH. Monitors come from the emulated bench when NYRA_SIMULATOR selects one.

#include <fmt/format.h>
#include <orvik_identity/app_identity.hpp>
#include <orvik_logger/logger.hpp>
#include <salvex_reporter/reporter.hpp>

#include "commands.hpp"
#include "console.hpp"
#include "tool_backends.hpp"

namespace nyra_tool {

int diagnostics(Args args, ToolBackends& backends) {
    if (!args.empty()) return usage_error("diagnostics takes no arguments");
    const auto chosen = backends.get(Console::standard());
    if (!chosen) return failure(chosen.error());
    salvex_reporter::ReportSources sources;
    sources.displays = (*chosen)->display;

    // The tool installs no log file: what went wrong in a diagnostic goes to standard error.
    orvik_logger::ScopedCapture capture;
    auto archive = salvex_reporter::generate_report(orvik_identity::AppIdentity::NyraIntegrity,
                                                    std::move(sources));
    for (const auto& line : capture.lines()) {
        if (line.level <= orvik_logger::Level::Warn && line.target.starts_with("salvex_reporter")) {
            Console::standard().complain("nyra-tool: {}\n", line.message);
        }
    }
    if (!archive)
        return failure(fmt::format("cannot build the diagnostics archive: {}",
                                   salvex_reporter::to_string(archive.error())));
    fmt::print("{}\n", archive->string());
    return kExitOk;
}

}  // namespace nyra_tool
