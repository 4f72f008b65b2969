#pragma once
// The one table of texts behind an error kind: one row per enumerator, in the enum's order,
// holding the enumerator's name (the debug form) and its display text. Every library's error
// keeps its texts in such a table and checks it against the enum with
//
//   static_assert(orvik_core::covers(kTexts, Kind::LastEnumerator));
//
// which fails to compile when a row is missing, out of order or nameless, or when two rows share
// a name. A kind whose display text is made from its payload alone leaves `text` empty.

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace orvik_core {

template <class Kind>
requires std::is_enum_v<Kind>
struct KindText {
    Kind kind;
    std::string_view name;  // the enumerator's name, as debug forms print it
    std::string_view text;  // the display text (with a payload: the text the payload follows)
};

/// True when `rows` holds exactly the enumerators 0..`last` in order, each with a name of its own.
template <class Kind, std::size_t N>
consteval bool covers(const std::array<KindText<Kind>, N>& rows, Kind last) {
    if (N != static_cast<std::size_t>(last) + 1) return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(rows[i].kind) != i) return false;
        if (rows[i].name.empty()) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (rows[j].name == rows[i].name) return false;
    }
    return true;
}

/// True when every display text is set and no two are the same: for kinds without payloads,
/// where the text alone must tell the operator which failure it was.
template <class Kind, std::size_t N>
consteval bool texts_distinct(const std::array<KindText<Kind>, N>& rows) {
    for (std::size_t i = 0; i < N; ++i) {
        if (rows[i].text.empty()) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (rows[j].text == rows[i].text) return false;
    }
    return true;
}

/// What a value outside the enumerators (a cast gone wrong) reads as.
template <class Kind>
inline constexpr KindText<Kind> kUnknownKind{Kind{}, "Unknown", "Unknown error"};

/// The row of `kind` in a table that `covers` accepted.
template <class Kind, std::size_t N>
constexpr const KindText<Kind>& row(const std::array<KindText<Kind>, N>& rows, Kind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return i < N ? rows[i] : kUnknownKind<Kind>;
}

}  // namespace orvik_core
