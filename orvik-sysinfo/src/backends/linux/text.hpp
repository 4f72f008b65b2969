#pragma once
// Small text helpers shared by the Linux collector's file readers and its parsers.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace orvik_sysinfo::os::linux_os::text {

inline constexpr std::string_view kBlanks = " \t\r\n";

inline std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// Calls `line` for every line of `text`, without its end-of-line.
template <typename F>
void for_each_line(std::string_view text, F&& line) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        line(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

template <typename T>
std::optional<T> parse_number(std::string_view s, int base = 10) {
    T value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

inline std::optional<std::uint64_t> parse_u64(std::string_view s) {
    return parse_number<std::uint64_t>(s);
}

}  // namespace orvik_sysinfo::os::linux_os::text
