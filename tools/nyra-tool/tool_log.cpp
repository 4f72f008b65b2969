/*
 * Turns the level text into a started logger, or into nullopt when there is no text, the text does
 * not parse, the data folder is unknown or the start fails; all but the first are reported on
 * standard error.
 */
#include "tool_log.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <orvik_identity/app_identity.hpp>
#include <orvik_logger/level_overrides.hpp>

namespace nyra_tool {

std::optional<orvik_logger::StartedLogger> start_tool_log(
    const char* value, const std::filesystem::path& local_app_data) {
    if (value == nullptr) return std::nullopt;
    // Parsed before the folder is checked, so a malformed value is reported even when the folder
    // is unknown, and then alone.
    const auto overrides = orvik_logger::parse_level_overrides(value);
    if (!overrides) {
        fmt::print(stderr, "nyra-tool: ignoring {}=\"{}\": {}\n", orvik_logger::kLevelVariable,
                   value, overrides.error());
        return std::nullopt;
    }
    if (local_app_data.empty()) {
        fmt::print(stderr, "nyra-tool: no log: the local application-data folder is unknown\n");
        return std::nullopt;
    }
    // The station's own log folder, beside the window's log.
    const auto identity = orvik_identity::AppIdentity::from_app_name("nyra-integrity");
    auto config = orvik_logger::Logger::create(
        orvik_logger::LevelFilter::Warn,
        local_app_data / std::string(identity.organization()) / std::string(identity.application()),
        std::string("nyra-tool"));
    config.announce = false;  // standard output is the command's report
    // Laid over the Warn level given to create, which stays in force where the overrides name
    // nothing.
    orvik_logger::apply(config, *overrides);
    auto started = std::move(config).start();
    if (!started) {
        fmt::print(stderr, "nyra-tool: no log: {}\n", orvik_logger::to_string(started.error()));
        return std::nullopt;
    }
    return std::optional<orvik_logger::StartedLogger>(std::move(*started));
}

}  // namespace nyra_tool
