#pragma once
// Event and envelope texts.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "orvik_crash/crash.hpp"

namespace orvik_crash::detail {

/// What every event carries besides its own content.
struct Scope {
    std::string release;
    std::map<std::string, std::string, std::less<>> tags;
    std::optional<User> user;
};

/// 32 lower-case hexadecimal digits of a random (version 4) UUID.
std::string new_event_id();

/// Whether `text` has the form new_event_id() produces.
bool is_event_id(std::string_view text);

/// "2024-05-01T12:30:45.123Z".
std::string rfc3339(std::chrono::system_clock::time_point t);

/// The fatal event of a panic.
std::string panic_event(const Scope& scope, std::string_view event_id, std::string_view message,
                        std::string_view file, unsigned line,
                        std::chrono::system_clock::time_point at);

/// The start of a fatal-signal event: a JSON object with everything but the time and the
/// exception, left open after a trailing ',' so the signal handler can append
/// "\"timestamp\":...,\"exception\":...}".
std::string signal_event_prefix(const Scope& scope, std::string_view event_id);

/// The three-line envelope around one event.
std::string envelope(std::string_view event_id, std::string_view dsn, std::string_view sent_at,
                     std::string_view event);

}  // namespace orvik_crash::detail
