#pragma once
// Text from a peer (a service's answer, a device's message) made fit for one log line, and
// kept free of the station's own secrets where the peer may echo what it was sent.

#include <cstddef>
#include <span>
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

/// What a secret is replaced with.
inline constexpr std::string_view kRedacted = "[redacted]";
/// The shortest head of a secret that is redacted where a text ends inside the secret.
inline constexpr std::size_t kRedactedHeadBytes = 6;

/// `text` with every occurrence of each non-empty secret replaced by kRedacted: as it is, and
/// as a JSON answer that echoes it writes it (quotation marks, backslashes and control
/// characters escaped, "/" also as "\/"). Where occurrences overlap, the one that starts first
/// wins, and of those the longest. A text that ends inside a secret (an answer cut short by a
/// cap) has that tail replaced as well once it is at least kRedactedHeadBytes long. Meant for a
/// service's answer to a request that carried `secrets`: the answer may repeat the request.
std::string redact(std::string_view text, std::span<const std::string_view> secrets);

/// loggable_text of `text` without `secrets`. Redacted before the escaping and the cap, so that
/// the cap cannot leave the head of a secret it cuts through and the escaping cannot hide one
/// from the redaction, and once more after the escaping, so that none is formed by it.
std::string loggable_text(std::string_view text, std::span<const std::string_view> secrets,
                          std::size_t max_bytes = kLoggedTextBytes);

}  // namespace orvik_core
