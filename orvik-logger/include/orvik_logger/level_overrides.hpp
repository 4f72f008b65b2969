#pragma once
// Log levels chosen at start by an engineer, in the form "nyra::device=trace,orvik_monitor=debug":
// comma-separated directives, each either "<module path>=<level>" or a bare "<level>" that sets
// the default. Levels are off, error, warn, info, debug and trace, in any case. Spaces around
// directives, module paths and levels are ignored, and so are empty directives ("a=debug,,").
// A later directive for the same module (or a later bare level) wins.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvik_logger/logger.hpp"

namespace orvik_logger {

/// Name of the environment variable both programs read.
inline constexpr std::string_view kLevelVariable = "NYRA_LOG";

struct LevelOverrides {
    std::optional<LevelFilter> default_level;
    ModuleFilters module_filters;  // in the order given
    friend bool operator==(const LevelOverrides&, const LevelOverrides&) = default;
};

/// "off", "error", "warn", "info", "debug" or "trace" in any case; none for anything else.
std::optional<LevelFilter> parse_level_filter(std::string_view text);

/// The directives of `text`, or a sentence naming the first directive at fault (an unknown
/// level, a missing module path or level, a module path that is not "::"-separated words).
std::expected<LevelOverrides, std::string> parse_level_overrides(std::string_view text);

/// Applies the overrides on top of the described levels: the default level is replaced and the
/// module filters are added after the configured ones (so they win for the same module).
void apply(Logger& config, const LevelOverrides& overrides);

}  // namespace orvik_logger
