#pragma once
// A Windows command line from a program and its arguments. A Windows program receives one line
// of text and splits it itself; the C runtime and CommandLineToArgvW split it by the same rules,
// which these functions write for.

#include <string>
#include <string_view>
#include <vector>

namespace salvex_reporter::detail {

/// One argument as those parsers read it back: unchanged when it is not empty and holds no
/// blank, tab, newline, vertical tab or quote; otherwise in quotes, each quote escaped with a
/// backslash and the backslashes just before a quote or before the closing quote doubled
/// (elsewhere a backslash stands for itself).
std::wstring quote_argument(std::wstring_view argument);

/// The program's name (in quotes when it holds a blank: the first word is split by quotes
/// alone, and a file name cannot hold a quote) followed by each argument, quoted, separated by
/// one blank.
std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& arguments);

/// UTF-16 of UTF-8 text (ill-formed sequences become U+FFFD), and back.
std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace salvex_reporter::detail
