/*
 * Provides checked access to JSON values for the scenario readers. Every check reports to a shared
 * Errors object, and once that holds a failure the value functions and Object's reads return
 * without doing anything. This lets callers chain many reads and test for success once. An Object
 * also records which members were taken, so a final done() can reject the unknown ones.
 */
#include "scenario_json.hpp"

#include <fmt/format.h>
#include <orvik_core/hex.hpp>

namespace nyra::sim::scenario_json {

void Errors::fail(ScenarioErrorKind kind, std::string where, std::string detail) {
    // Only the first failure is kept; later calls are ignored, so a follow-on problem can't hide
    // the original cause. The source is left empty here, and to_string omits it while it stays so.
    if (!first_) first_ = ScenarioError{kind, std::move(where), std::move(detail), {}};
}

std::string item_path(const std::string& list, std::size_t index) {
    return fmt::format("{}[{}]", list, index);
}

std::optional<std::uint64_t> unsigned_value(Errors& errors, const json& value,
                                            const std::string& path, std::uint64_t min,
                                            std::uint64_t max) {
    if (!errors.ok()) return std::nullopt;
    const auto expected = fmt::format("expected a whole number from {} to {}", min, max);
    // The JSON type decides, not the numeric value: 60.0 is stored as a floating-point number and
    // gives WrongType, although it is whole.
    if (!value.is_number_integer()) {
        errors.fail(ScenarioErrorKind::WrongType, path, expected);
        return std::nullopt;
    }
    // The parser stores non-negative integers as unsigned, so a parsed integer that isn't unsigned
    // is negative. Testing this first matters: -1 read as a 64-bit unsigned number would turn into
    // a huge value instead of being seen as below the range.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() < min ||
        value.get<std::uint64_t>() > max) {
        errors.fail(ScenarioErrorKind::OutOfRange, path, expected);
        return std::nullopt;
    }
    return value.get<std::uint64_t>();
}

std::optional<std::int32_t> signed_value(Errors& errors, const json& value,
                                         const std::string& path) {
    if (!errors.ok()) return std::nullopt;
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    const auto expected = fmt::format("expected a whole number from {} to {}", kMin, kMax);
    if (!value.is_number_integer()) {
        errors.fail(ScenarioErrorKind::WrongType, path, expected);
        return std::nullopt;
    }
    // Unsigned values are compared as unsigned, because a number above the signed 64-bit range
    // would wrap when read as int64_t: 18446744073709551615 would become -1 and pass. After this
    // check the cast below can't lose anything.
    const bool fits = value.is_number_unsigned()
                          ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax)
                          : value.get<std::int64_t>() >= kMin && value.get<std::int64_t>() <= kMax;
    if (!fits) {
        errors.fail(ScenarioErrorKind::OutOfRange, path, expected);
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value.get<std::int64_t>());
}

std::optional<std::vector<std::uint8_t>> hex_value(Errors& errors, const json& value,
                                                   const std::string& path) {
    if (!errors.ok()) return std::nullopt;
    if (!value.is_string()) {
        errors.fail(ScenarioErrorKind::WrongType, path, "expected hex text");
        return std::nullopt;
    }
    auto bytes = orvik_core::decode_hex(value.get_ref<const std::string&>());
    if (!bytes) {
        errors.fail(ScenarioErrorKind::InvalidValue, path, std::string(to_string(bytes.error())));
        return std::nullopt;
    }
    return std::move(*bytes);
}

const json* list_value(Errors& errors, const json& value, const std::string& path) {
    if (!errors.ok()) return nullptr;
    if (!value.is_array()) {
        errors.fail(ScenarioErrorKind::WrongType, path, "expected a list");
        return nullptr;
    }
    return &value;
}

Object::Object(Errors& errors, const json& value, std::string path)
    : errors_(errors), path_(std::move(path)) {
    // With an earlier error, or a value that isn't an object, value_ stays null. has() then
    // answers false, take() returns null and done() does nothing. The Object keeps a reference to
    // errors and a pointer to value, so both must outlive it.
    if (!errors_.ok()) return;
    if (!value.is_object()) {
        errors_.fail(ScenarioErrorKind::WrongType, path_, "expected an object");
        return;
    }
    value_ = &value;
}

bool Object::has(std::string_view key) const {
    // Asking doesn't count as reading: a member that is only tested here is still reported by
    // done().
    return value_ != nullptr && value_->contains(key);
}

const json* Object::take(std::string_view key) {
    if (value_ == nullptr || !errors_.ok()) return nullptr;
    auto it = value_->find(key);
    if (it == value_->end()) return nullptr;
    // The key is marked as read before its type is checked, so a wrong type is reported as such
    // and not as an unknown member. A JSON null counts as present and is returned for the caller
    // to check.
    read_.emplace(key);
    return &*it;
}

void Object::text(std::string_view key, std::string& out) {
    // An absent member leaves `out` alone, so its value beforehand is the default. A wrong type
    // leaves it alone too, but records an error; flag() and real() follow the same rule.
    if (const json* v = take(key)) {
        if (!v->is_string()) {
            errors_.fail(ScenarioErrorKind::WrongType, path_of(key), "expected a text");
            return;
        }
        out = v->get<std::string>();
    }
}

void Object::flag(std::string_view key, bool& out) {
    if (const json* v = take(key)) {
        if (!v->is_boolean()) {
            errors_.fail(ScenarioErrorKind::WrongType, path_of(key), "expected true or false");
            return;
        }
        out = v->get<bool>();
    }
}

void Object::real(std::string_view key, double& out) {
    if (const json* v = take(key)) {
        if (!v->is_number()) {
            errors_.fail(ScenarioErrorKind::WrongType, path_of(key), "expected a number");
            return;
        }
        out = v->get<double>();
    }
}

const json* Object::list(std::string_view key) {
    const json* v = take(key);
    // Null means absent, not a list, or an earlier failure. An empty list is returned as a valid
    // pointer.
    return v != nullptr ? list_value(errors_, *v, path_of(key)) : nullptr;
}

void Object::done() {
    // Call this after the last take(), since any member not taken by then counts as unknown. It is
    // skipped after an error, because reads cut short leave valid members unmarked.
    if (value_ == nullptr || !errors_.ok()) return;
    for (const auto& [key, value] : value_->items()) {
        if (!read_.contains(key)) {
            errors_.fail(ScenarioErrorKind::UnknownMember, path_of(key));
            return;
        }
    }
}

}  // namespace nyra::sim::scenario_json
