// The bench's device-validation service: checks a request as the maker's service would,
// with its own digest and signature code (the platform's cryptography), so the station's signing is
// tested against an independent reading of the scheme rather than against itself.

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "nyra_sim_services/services.hpp"
#include "services_internal.hpp"

namespace nyra::sim::services {

namespace {

// Judges one validation request and answers at the first check that fails. The order is fixed:
// authorization form and access id, Date, Content-MD5, signature, and after these the JSON body
// with its hardware id and receipt. The checks on the headers give 401, those on the body's form
// 400, and those on the receipt 403. Nothing is kept between calls, since the rules and the
// current time come in as arguments, so the same input gives the same answer.
constexpr std::string_view kScheme = "APIAuth-HMAC-SHA256 ";
constexpr std::size_t kHardwareIdDigits = 45;

// "Sun, 13 Dec 2026 22:55:52 GMT" as seconds since 1970; none for any other form.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
    // Starts with Sunday so that an index equals the weekday's c_encoding, where Sunday is 0; the
    // comparison further down depends on it.
    static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed",
                                                           "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> kMonths{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "Www, DD Mmm YYYY HH:MM:SS GMT" is 29 characters.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
        return std::nullopt;
    }
    // Reads a fixed-width number and refuses a sign or a space in it. The length test above keeps
    // the positions used here inside the text.
    const auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto day = number(5, 2);
    const auto year = number(12, 4);
    const auto hour = number(17, 2);
    const auto minute = number(20, 2);
    const auto second = number(23, 2);
    const auto month = std::ranges::find(kMonths, text.substr(8, 3));
    const auto weekday = std::ranges::find(kDays, text.substr(0, 3));
    // Second 60 is let through for leap seconds; 23:59:60 then counts as midnight of the following
    // day.
    if (!day || !year || !hour || !minute || !second || month == kMonths.end() ||
        weekday == kDays.end() || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{
        std::chrono::year{*year},
        std::chrono::month{static_cast<unsigned>(month - kMonths.begin() + 1)},
        std::chrono::day{static_cast<unsigned>(*day)}};
    // Refuses days such as 31 April, which the conversion to sys_days would otherwise carry over
    // into 1 May.
    if (!date.ok()) return std::nullopt;
    const std::chrono::sys_days days{date};
    // The weekday follows from the date, so a name that disagrees makes the whole text malformed.
    if (std::chrono::weekday{days}.c_encoding() != static_cast<unsigned>(weekday - kDays.begin())) {
        return std::nullopt;
    }
    // Adds the time of day to the whole days: one day after the epoch at 01:02:03 is 86400 + 3600
    // + 120 + 3 = 90123.
    return std::chrono::duration_cast<std::chrono::seconds>(days.time_since_epoch()).count() +
           *hour * 3600 + *minute * 60 + *second;
}

Answer refuse(int status, std::string_view reason) {
    return {status, nlohmann::json{{"valid", false}, {"reason", reason}}.dump()};
}

// An empty text passes, so the caller has to check the length itself.
bool upper_hex(std::string_view text) {
    return std::ranges::all_of(
        text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

bool listed(const std::vector<std::string>& list, const std::string& item) {
    return std::ranges::find(list, item) != list.end();
}

}  // namespace

Answer check_validation_request(const ValidationRequest& request, const ValidationRules& rules,
                                std::int64_t now_utc) {
    // The signature first: nothing of an unsigned request is read.
    if (!request.authorization.starts_with(kScheme)) {
        return refuse(401, "no APIAuth-HMAC-SHA256 authorization");
    }
    const std::string_view credentials =
        std::string_view(request.authorization).substr(kScheme.size());
    const auto colon = credentials.find(':');
    if (colon == std::string_view::npos) return refuse(401, "malformed authorization");
    if (credentials.substr(0, colon) != rules.access_id) return refuse(401, "unknown access id");
    const auto date = parse_http_date(request.date);
    if (!date) return refuse(401, "missing or malformed Date");
    // Both limits are inclusive: at time 10000, Dates from 9100 to 10900 pass and 10901 is
    // refused.
    if (*date > now_utc + kDateToleranceSeconds || *date < now_utc - kDateToleranceSeconds) {
        return refuse(401, "Date too far from the service's time");
    }
    const auto digest = md5_base64(request.body);
    // The signature covers the Content-MD5 header and not the body, so this comparison is what
    // ties the body to the signature. A missing header is empty and cannot equal the 24 characters
    // of a digest.
    if (!digest || !same_text(*digest, request.content_md5)) {
        return refuse(401, "Content-MD5 does not match the body");
    }
    // A request without a Content-Type is checked as if it had named application/json, so its
    // sender must have signed that text.
    const std::string content_type =
        request.content_type.empty() ? std::string("application/json") : request.content_type;
    // Built from the header texts as they arrived, not from parsed values, because the sender
    // signed those exact characters. The commas and the order of the fields are part of what is
    // signed.
    const std::string canonical = "POST," + content_type + "," + request.content_md5 + "," +
                                  request.path + "," + request.date;
    const auto expected = hmac_sha256_base64(rules.secret, canonical);
    // A digest library that fails leads to a refusal, as a wrong signature does.
    if (!expected || !same_text(*expected, credentials.substr(colon + 1))) {
        return refuse(401, "signature does not match");
    }

    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    // Unreadable JSON is a discarded value and fails is_object. The "computer" object must be
    // present, though nothing inside it is checked.
    if (!body.is_object() || !body.contains("nyra_device") || !body["nyra_device"].is_object() ||
        !body.contains("computer") || !body["computer"].is_object()) {
        return refuse(400, "expected {\"computer\":{...},\"nyra_device\":{...}}");
    }
    const auto& device = body["nyra_device"];
    if (!device.contains("hardware_id") || !device["hardware_id"].is_string()) {
        return refuse(400, "no hardware_id");
    }
    const auto hardware_id = device["hardware_id"].get<std::string>();
    if (hardware_id.size() != kHardwareIdDigits || !upper_hex(hardware_id)) {
        return refuse(400, "hardware_id is not 45 upper-case hexadecimal digits");
    }
    // A missing receipt gives 403 and not 400: the body could be read, but the unit does not prove
    // itself genuine.
    if (!device.contains("receipt") || !device["receipt"].is_string()) {
        return refuse(403, "no receipt");
    }
    const auto receipt = device["receipt"].get<std::string>();
    // Refusals come before the register, so a scenario can turn away a receipt that is also
    // registered, and the reason tells the two cases apart.
    if (listed(rules.refused_receipts, receipt)) return refuse(403, "receipt refused");
    if (!listed(rules.registered_receipts, receipt)) return refuse(403, "unknown receipt");
    return {200, nlohmann::json{{"valid", true}}.dump()};
}

}  // namespace nyra::sim::services
