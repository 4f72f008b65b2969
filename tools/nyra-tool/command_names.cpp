/*
 * Works out what to say about command words the tool does not know. unknown_command checks the
 * first word against the groups in kToolCommands, then the second against that group's commands,
 * and asks closest_word for a proposal when a word is not there. closest_word ranks candidates by
 * edit_distance and falls back to a unique prefix. The views passed around point into the constant
 * table's text.
 */
#include "command_names.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace nyra_tool {

std::string ToolCommand::name() const {
    return command.empty() ? std::string(group) : fmt::format("{} {}", group, command);
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
    // d[i][j]: edits from the first i characters of a to the first j of b.
    const std::size_t columns = b.size() + 1;
    std::vector<std::size_t> d((a.size() + 1) * columns);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
        return d[i * columns + j];
    };
    // The edges seed the table: i characters become none by i removals, and none become j
    // characters by j insertions.
    for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
    for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replace = a[i - 1] == b[j - 1] ? 0 : 1;
            // The cheapest of removing a[i - 1], inserting b[j - 1], and keeping or replacing it.
            // Without the swap below, "detcet" to "detect" would cost 2; with it, 1.
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + replace});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
    }
    return at(a.size(), b.size());
}

std::optional<std::string_view> closest_word(std::string_view typed,
                                             std::span<const std::string_view> words) {
    if (typed.empty()) return std::nullopt;
    const std::size_t slip = typed.size() <= 5 ? 1 : 2;
    std::optional<std::string_view> best;
    // One above the slip, so the strict comparison admits distances up to the slip, and a later
    // word at the same distance does not displace an earlier one.
    std::size_t best_distance = slip + 1;
    for (const auto word : words) {
        const std::size_t d = edit_distance(typed, word);
        if (d < best_distance) {
            best = word;
            best_distance = d;
        }
    }
    if (best) return best;
    if (typed.size() < 3) return std::nullopt;
    std::optional<std::string_view> prefixed;
    for (const auto word : words) {
        if (!word.starts_with(typed)) continue;
        if (prefixed) return std::nullopt;  // more than one: no guess
        prefixed = word;
    }
    return prefixed;
}

namespace {

// Each group is listed once although the table repeats it: with "firmware" in the list twice, the
// prefix search would find "firm" ambiguous and propose nothing.
std::vector<std::string_view> groups() {
    std::vector<std::string_view> out;
    for (const auto& c : kToolCommands)
        if (std::ranges::find(out, c.group) == out.end()) out.push_back(c.group);
    return out;
}

std::vector<std::string_view> commands_of(std::string_view group) {
    std::vector<std::string_view> out;
    for (const auto& c : kToolCommands)
        if (c.group == group && !c.command.empty()) out.push_back(c.command);
    return out;
}

std::string suggestion(std::optional<std::string_view> word, std::string_view group = {}) {
    if (!word) return {};
    return group.empty() ? fmt::format(" (did you mean '{}'?)", *word)
                         : fmt::format(" (did you mean '{} {}'?)", group, *word);
}

// "a", "a or b", "a, b or c".
std::string one_of(const std::vector<std::string_view>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
        out += words[i];
    }
    return out;
}

}  // namespace

std::string unknown_command(std::string_view group, std::string_view command) {
    const auto known = groups();
    if (std::ranges::find(known, group) == known.end())
        return fmt::format("unknown command '{}'{}", group, suggestion(closest_word(group, known)));
    const auto second = commands_of(group);
    // Comes before the check for a missing word, since a group without second words has no list to
    // offer.
    if (second.empty()) return fmt::format("'{}' takes no command '{}'", group, command);
    if (command.empty()) return fmt::format("'{}' needs a command: {}", group, one_of(second));
    return fmt::format("unknown command '{} {}'{}", group, command,
                       suggestion(closest_word(command, second), group));
}

}  // namespace nyra_tool
