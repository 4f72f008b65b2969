#pragma once
// JSON of records: reports, system profiles, saved operator details, request bodies. Their
// formats fix the order of the members, so records use ordered_json, which keeps members in the
// order they are set. Header-only.

#include <algorithm>
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace orvik_core {

using Json = nlohmann::ordered_json;

/// The value, or null when it is absent.
template <typename T>
Json json_or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

/// An array holding `to_json(item)` for every item, in order.
template <typename Range, typename F>
Json json_array(const Range& items, F&& to_json) {
    Json array = Json::array();
    for (const auto& item : items) array.push_back(to_json(item));
    return array;
}

/// Why a value has no JSON text.
struct JsonTextError {
    enum class Kind {
        InvalidUtf8,  // a text member is not UTF-8
    };
    Kind kind = Kind::InvalidUtf8;
    std::string detail;  // the JSON library's own message, which names the byte at fault

    friend bool operator==(const JsonTextError&, const JsonTextError&) = default;
};

namespace detail {
struct JsonTextErrorTexts {
    JsonTextError::Kind kind;
    std::string_view name;
    std::string_view text;
};
inline constexpr std::array kJsonTextErrorTexts{
    JsonTextErrorTexts{JsonTextError::Kind::InvalidUtf8, "InvalidUtf8",
                       "A text is not valid UTF-8"},
};
static_assert(kJsonTextErrorTexts.size() ==
              static_cast<std::size_t>(JsonTextError::Kind::InvalidUtf8) + 1);
inline const JsonTextErrorTexts& texts(JsonTextError::Kind kind) {
    return *std::ranges::find(kJsonTextErrorTexts, kind, &JsonTextErrorTexts::kind);
}
}  // namespace detail

/// Display text with the library's message: "A text is not valid UTF-8: [json.exception...]".
inline std::string to_string(const JsonTextError& e) {
    return std::string(detail::texts(e.kind).text) + ": " + e.detail;
}
/// Variant name with the library's message: InvalidUtf8("[json.exception...]").
inline std::string debug(const JsonTextError& e) {
    return std::string(detail::texts(e.kind).name) + "(\"" + e.detail + "\")";
}

/// The JSON text of `value`: compact (no whitespace at all) when `indent` is negative, otherwise
/// `indent` spaces per level. Texts are written as they are; one that is not UTF-8 fails the
/// whole value instead of being altered.
inline std::expected<std::string, JsonTextError> to_json_text(const Json& value, int indent = -1) {
    try {
        return value.dump(indent, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        // dump() throws only for invalid UTF-8 (type_error 316) with the strict handler.
        return std::unexpected(JsonTextError{JsonTextError::Kind::InvalidUtf8, e.what()});
    }
}

}  // namespace orvik_core
