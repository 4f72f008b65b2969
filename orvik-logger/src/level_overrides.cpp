/*
 * Turns a text of level directives into a LevelOverrides value and lays that over a logger
 * configuration. Parsing goes through the comma-separated pieces from left to right and stops at
 * the first bad one, so the caller gets a complete result or an error sentence, not a partial
 * result. Applying is a separate step and has to come before start(), which moves the filters out
 * of the configuration.
 */
#include "orvik_logger/level_overrides.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

namespace orvik_logger {
namespace {

std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal would otherwise read past the end of a shorter
    // b. The casts are needed since std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

/// Words of letters, digits and '_' joined by "::".
bool is_module_path(std::string_view path) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find("::", start);
        // After the last "::" end is npos, and the count is still large enough to take the rest.
        // "a::" leaves an empty last word and fails; "a:b" fails on the single colon.
        const std::string_view word = path.substr(start, end - start);
        if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
            }))
            return false;
        if (end == std::string_view::npos) return true;
        start = end + 2;
    }
}

}  // namespace

std::optional<LevelFilter> parse_level_filter(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, LevelFilter>, 6> kNames{{
        {"off", LevelFilter::Off},
        {"error", LevelFilter::Error},
        {"warn", LevelFilter::Warn},
        {"info", LevelFilter::Info},
        {"debug", LevelFilter::Debug},
        {"trace", LevelFilter::Trace},
    }};
    for (const auto& [name, level] : kNames)
        if (equals_ignoring_case(text, name)) return level;
    return std::nullopt;
}

std::expected<LevelOverrides, std::string> parse_level_overrides(std::string_view text) {
    LevelOverrides result;
    std::size_t start = 0;
    // The bound is <= so that a start just past a final comma is still a valid, empty piece. For
    // "a=debug,," (9 characters) start goes 0, 8, 9, then 10, which ends the loop.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string_view directive =
            trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        if (directive.empty()) continue;

        // Only the first '=' splits: "a=b=debug" gives the level text "b=debug", which is refused
        // as unknown.
        const std::size_t equals = directive.find('=');
        if (equals == std::string_view::npos) {
            const auto level = parse_level_filter(directive);
            if (!level) return std::unexpected(fmt::format("unknown level \"{}\"", directive));
            result.default_level = level;
            continue;
        }
        const std::string_view module = trim(directive.substr(0, equals));
        const std::string_view level_text = trim(directive.substr(equals + 1));
        if (module.empty())
            return std::unexpected(fmt::format("\"{}\" names no module", directive));
        if (!is_module_path(module))
            return std::unexpected(fmt::format("\"{}\" is not a module path", module));
        const auto level = parse_level_filter(level_text);
        if (!level)
            return std::unexpected(
                fmt::format("unknown level \"{}\" for module {}", level_text, module));
        result.module_filters.emplace_back(std::string(module), *level);
    }
    return result;
}

void apply(Logger& config, const LevelOverrides& overrides) {
    if (overrides.default_level) config.default_level = *overrides.default_level;
    for (const auto& [module, level] : overrides.module_filters)
        config.add_module_filter(module, level);
}

}  // namespace orvik_logger
