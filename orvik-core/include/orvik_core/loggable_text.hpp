#pragma once
// Text from a peer (a service's answer, a device's message) made fit for one log line.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvik_core {

/// How much of a peer's text a log line shows by default.
inline constexpr std::size_t kLoggedTextBytes = 4096;

/// `text` for a log line: at most `max_bytes` of it (cut between characters, never inside
/// one), followed by "... (N bytes in all)" when it was cut; line breaks and tabs written as
/// \n, \r and \t, other control characters (C0, DEL, C1) as \xNN, and bytes that are not UTF-8
/// as U+FFFD. A forged log line or a terminal escape sequence in the text stays inert.
std::string loggable_text(std::string_view text, std::size_t max_bytes = kLoggedTextBytes);

}  // namespace orvik_core
