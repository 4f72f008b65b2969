#pragma once
// Texts as the Windows APIs hand them over: fixed arrays of UTF-16 units or of bytes, ending at
// their first NUL, and result codes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvik_monitor::windows {

/// UTF-8 of the UTF-16 text in `units` code units, up to the first NUL; none when it is not
/// well-formed UTF-16 (an unpaired surrogate).
std::optional<std::string> utf8_from_utf16(std::u16string_view units);

/// The same for a fixed array of wchar_t, as the APIs' structures carry them.
template <std::size_t N>
std::optional<std::string> utf8_from_utf16(const wchar_t (&text)[N]) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), N));
}

/// The bytes of a fixed char array up to its first NUL (all of them without one).
template <std::size_t N>
std::string up_to_nul(const char (&text)[N]) {
    const std::string_view all(text, N);
    return std::string(all.substr(0, all.find('\0')));
}

/// A result code as the system documents it: "0x887a0004".
std::string code_text(std::uint32_t code);

}  // namespace orvik_monitor::windows
