/*
 * Builds the JSON texts of crash reports. A panic's event is made whole in one go; a fatal
 * signal's is made ahead of time as an open prefix, to which the crash handler adds its tail. Both
 * start from the same common members, and every JSON value is turned into text by one dump helper.
 * The envelope then puts a header line and an item line before a finished event text. The only
 * state kept between calls is the random engine that each thread has for event ids.
 */
#include "event.hpp"

#include <algorithm>
#include <array>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvik_crash::detail {
namespace {

using Json = nlohmann::ordered_json;

// Members shared by panic and signal events, in the order the events show them.
Json common(const Scope& scope, std::string_view event_id) {
    Json event = Json::object();
    event["event_id"] = event_id;
    event["platform"] = "native";
    event["level"] = "fatal";
    event["release"] = scope.release;
    event["sdk"] = {{"name", kClientName}, {"version", kClientVersion}};
    Json tags = Json::object();
    for (const auto& [key, value] : scope.tags) tags[key] = value;
    event["tags"] = std::move(tags);
    // Empty fields are left out, but a user that is set with all of them empty still gives an
    // empty "user" object.
    if (scope.user) {
        Json user = Json::object();
        auto put = [&](const char* name, const std::string& value) {
            if (!value.empty()) user[name] = value;
        };
        put("id", scope.user->id);
        put("username", scope.user->username);
        put("email", scope.user->email);
        put("ip_address", scope.user->ip_address);
        event["user"] = std::move(user);
    }
    return event;
}

// Invalid UTF-8 in a message must not make dump() throw.
std::string dump(const Json& j) {
    // The indent of -1 keeps the text on one line, and line breaks inside strings are escaped;
    // envelope() needs both, as its parts are separated by line breaks. Invalid bytes become
    // U+FFFD.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string new_event_id() {
    // Seeded once per thread, on its first call; being thread_local, the engine needs no lock.
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const auto word = engine();
        for (std::size_t k = 0; k < 8; ++k)
            bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    // The upper half of byte 6 becomes 4, so 0xAB turns into 0x4B and the 13th digit is always 4.
    // In byte 8 only the top two bits are set: 0xFF turns into 0xBF, and the 17th digit is one of
    // 8, 9, a or b.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    std::string out;
    out.reserve(32);
    for (const auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// Checks length and alphabet only, not the version and variant digits; upper-case digits are
// refused.
bool is_event_id(std::string_view text) {
    return text.size() == 32 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // floor rounds towards the past, also before 1970: 1 ms before the epoch falls on 1969-12-31
    // at 23:59:59.999, where truncation would leave a negative time of day.
    const auto ms = floor<milliseconds>(t);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss time{ms - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(),
                       time.subseconds().count());
}

std::string panic_event(const Scope& scope, std::string_view event_id, std::string_view message,
                        std::string_view file, unsigned line,
                        std::chrono::system_clock::time_point at) {
    Json event = common(scope, event_id);
    event["timestamp"] = rfc3339(at);
    event["message"] = {{"formatted", message}};
    Json frame = {{"filename", file}, {"lineno", line}};
    // Json::array makes a list of a single element explicit; a bare brace list could be taken for
    // the element itself.
    event["exception"] = {
        {"values", Json::array({{{"type", "panic"},
                                 {"value", message},
                                 {"mechanism", {{"type", "panic"}, {"handled", false}}},
                                 {"stacktrace", {{"frames", Json::array({frame})}}}}})}};
    event["culprit"] = fmt::format("{}:{}", file, line);
    return dump(event);
}

std::string signal_event_prefix(const Scope& scope, std::string_view event_id) {
    std::string text = dump(common(scope, event_id));
    // The object is never empty, as common() sets event_id, so a comma fits here: {"a":1} becomes
    // {"a":1, and is valid JSON only once a tail has followed.
    text.back() = ',';  // replaces the closing brace
    return text;
}

std::string envelope(std::string_view event_id, std::string_view dsn, std::string_view sent_at,
                     std::string_view event) {
    const Json header = {{"event_id", event_id}, {"dsn", dsn}, {"sent_at", sent_at}};
    // The length counts the bytes of the event exactly as it is inserted below, so the event must
    // not be changed or re-encoded afterwards.
    const Json item = {{"type", "event"}, {"length", event.size()}};
    return fmt::format("{}\n{}\n{}", dump(header), dump(item), event);
}

}  // namespace orvik_crash::detail
