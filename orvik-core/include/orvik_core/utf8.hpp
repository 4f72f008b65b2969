#pragma once
// UTF-8 checks for text that comes from outside the station: firmware tables, EDID
// descriptors, files of the operating system, USB string descriptors. Such text is made valid
// where it enters, so JSON writers, log lines and the UI downstream never meet broken bytes.

#include <string>
#include <string_view>

namespace orvik_core {

/// The text of U+FFFD REPLACEMENT CHARACTER.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

/// True when `text` is well-formed UTF-8: no overlong form, no surrogate (U+D800..U+DFFF),
/// nothing above U+10FFFF and no sequence cut short.
bool is_valid_utf8(std::string_view text);

/// `text` with every maximal ill-formed subsequence replaced by one U+FFFD: a byte that cannot
/// start a sequence is one replacement, and so is a sequence that starts well but breaks off
/// (its well-formed first bytes together). Well-formed text comes back unchanged.
std::string valid_utf8(std::string_view text);

/// Wide text as the platform's wide APIs hand it out (UTF-16 where wchar_t has 16 bits, as on
/// Windows; UTF-32 where it has 32, as in hidapi's strings on Linux) in UTF-8. An unpaired
/// surrogate or a value above U+10FFFF becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

/// UTF-8 text as the platform's wide APIs take it (UTF-16 or UTF-32 by the width of wchar_t).
/// Ill-formed bytes become U+FFFD, as valid_utf8 replaces them.
std::wstring wide_from_utf8(std::string_view text);

}  // namespace orvik_core
