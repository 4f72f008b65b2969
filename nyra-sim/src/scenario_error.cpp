/*
 * Turns scenario errors into text, either a readable message or a field-by-field dump. Both forms
 * look the kind up in one constant table, indexed directly by the enum value. A compile-time check
 * keeps table and enum aligned, because the lookup does no search and no bounds check.
 */
#include <array>

#include <fmt/format.h>

#include "nyra_sim/scenario.hpp"

namespace nyra::sim {

namespace {

struct KindRow {
    ScenarioErrorKind kind;
    std::string_view debug;
    std::string_view text;
};
// One row per kind, in the order of the enum.
constexpr std::array<KindRow, 9> kKinds{{
    {ScenarioErrorKind::NotJson, "NotJson", "not valid JSON"},
    {ScenarioErrorKind::UnknownMember, "UnknownMember", "unknown member"},
    {ScenarioErrorKind::WrongType, "WrongType", "wrong type"},
    {ScenarioErrorKind::OutOfRange, "OutOfRange", "out of range"},
    {ScenarioErrorKind::InvalidValue, "InvalidValue", "invalid value"},
    {ScenarioErrorKind::MissingMember, "MissingMember", "missing member"},
    {ScenarioErrorKind::UsedTwice, "UsedTwice", "used twice"},
    {ScenarioErrorKind::UnknownPreset, "UnknownPreset", "unknown bench preset"},
    {ScenarioErrorKind::UnreadableFile, "UnreadableFile", "not a readable scenario file"},
}};

constexpr bool rows_follow_the_enum() {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
    }
    // Order alone would miss rows left off the end, so the size must match too: UnreadableFile has
    // the value 8, and 8 + 1 equals the 9 rows. A kind added after it must take its place here.
    return kKinds.size() == static_cast<std::size_t>(ScenarioErrorKind::UnreadableFile) + 1;
}
static_assert(rows_follow_the_enum(), "kKinds needs one row per ScenarioErrorKind, in order");

const KindRow& row(ScenarioErrorKind kind) {
    return kKinds[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string_view to_string(ScenarioErrorKind kind) {
    return row(kind).text;
}

std::string_view debug(ScenarioErrorKind kind) {
    return row(kind).debug;
}

std::string to_string(const ScenarioError& e) {
    std::string out;
    // Empty parts drop out with their separators: source "a.json", where "list[2]", kind WrongType
    // and no detail give "a.json: list[2]: wrong type".
    if (!e.source.empty()) out += e.source + ": ";
    if (!e.where.empty()) out += e.where + ": ";
    out += to_string(e.kind);
    if (!e.detail.empty()) out += fmt::format(" ({})", e.detail);
    return out;
}

std::string debug(const ScenarioError& e) {
    // The {:?} format quotes and escapes the strings, so empty fields stay visible as "".
    return fmt::format("ScenarioError {{ kind: {}, where: {:?}, detail: {:?}, source: {:?} }}",
                       debug(e.kind), e.where, e.detail, e.source);
}

}  // namespace nyra::sim
