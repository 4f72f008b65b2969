/*
 * Joins a program and its arguments into one line of UTF-16 text and converts between UTF-8 and
 * UTF-16. Arguments must already be wide on reaching command_line, which sends each through
 * quote_argument but treats the program name by a simpler rule. No state is shared.
 */
#include <windows.h>

#include "command_line.hpp"

namespace salvex_reporter::detail {

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring quoted = L"\"";
    // Length of the current run of backslashes, held back because the character after it decides
    // how many to write: a\"b becomes "a\\\"b" (2 * 1 + 1 backslashes), while a\b c keeps its
    // single one.
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // The backslashes before a quote stand for half as many; the quote itself needs one.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Before the closing quote, too, backslashes are halved.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& arguments) {
    std::wstring line;
    if (program.find_first_of(L" \t") != std::wstring_view::npos) {
        line = L"\"" + std::wstring(program) + L"\"";
    } else {
        line = program;
    }
    for (const auto& argument : arguments) {
        // Added before each argument, so an empty one still arrives, as "".
        line += L' ';
        line += quote_argument(argument);
    }
    return line;
}

std::wstring wide(std::string_view text) {
    // The conversion call rejects a length of zero, so empty text returns early.
    if (text.empty()) return {};
    // The first call only measures; with an explicit length, no terminator is counted.
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

}  // namespace salvex_reporter::detail
