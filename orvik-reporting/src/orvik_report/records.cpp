/*
 * Turns reports and their errors into text and JSON, and reads the service's answer back.
 * serialize builds a JSON tree through the to_json overloads and then makes text of it, while
 * parse_response goes the other way for the answer. The debug overloads write a separate form that
 * shows type and member names. Both forms pass durations through split and dates through
 * format_report_date, so a change in either helper shows in both.
 */
#include <array>

#include <fmt/format.h>

#include "orvik_core/kind_table.hpp"
#include "orvik_reporting/orvik_report.hpp"

namespace orvik_reporting::orvik_report {
namespace {

struct SecsNanos {
    std::uint64_t secs;
    std::uint32_t nanos;
};

// A measured duration is never negative; should one be, it is written as zero.
SecsNanos split(Duration d) {
    if (d.count() < 0) return {0, 0};
    // The cast cuts to whole seconds and the rest is below one second: 1,500,000,000 ns gives 1
    // and 500,000,000.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    return {static_cast<std::uint64_t>(secs.count()),
            static_cast<std::uint32_t>((d - secs).count())};
}

std::string debug_optional(const std::optional<std::string>& s) {
    return s ? fmt::format("Some({:?})", *s) : std::string("None");
}

std::string debug_duration(Duration d) {
    const auto [secs, nanos] = split(d);
    // The padding to nine digits keeps the fraction's value: 1 s and 5,000,000 ns read
    // 1.005000000s, where unpadded digits would read 1.5000000s.
    return fmt::format("{}.{:09}s", secs, nanos);
}

std::string debug(const AppInfo& v) {
    return fmt::format("AppInfo {{ prefix: {}, name: {:?}, version: {:?} }}",
                       debug_optional(v.prefix), v.name, v.version);
}

std::string debug(const UserInfo& v) {
    return fmt::format("UserInfo {{ uuid: {:?}, name: {}, email: {} }}", v.uuid,
                       debug_optional(v.name), debug_optional(v.email));
}

std::string debug(const TestDetails& v) {
    return fmt::format(
        "TestDetails {{ num: {}, result: {:?}, name: {:?}, details: {:?}, duration: {} }}", v.num,
        v.result, v.name, v.details, debug_duration(v.duration));
}

std::string debug(const ReportContents& contents) {
    if (const auto* error = std::get_if<NyraError>(&contents))
        return fmt::format("NyraError {{ error_reason: {:?} }}", error->error_reason);
    // std::get throws if the variant holds another type, so a third alternative would need its own
    // branch here and in to_json.
    const auto& r = std::get<NyraReport>(contents);
    std::string tests;
    for (const auto& t : r.tests) {
        if (!tests.empty()) tests += ", ";
        tests += debug(t);
    }
    return fmt::format(
        "Nyra(NyraReport {{ duration: {}, nyra: NyraInfo {{ kind: {:?}, fw_version: {:?} }}, "
        "result_summary: {:?}, tests: [{}] }})",
        debug_duration(r.duration), r.nyra.kind, r.nyra.fw_version, r.result_summary, tests);
}

}  // namespace

namespace {
using RK = ReportError::Kind;
// An empty message marks a kind whose text to_string takes from the error itself. A new kind that
// carries a text needs a case in to_string and in debug as well as a row, because the default
// branches show the row alone.
constexpr std::array<orvik_core::KindText<RK>, 6> kReportErrorTexts{{
    {RK::SerializationError, "SerializationError", "Failed to serialize report"},
    {RK::MissingRequiredData, "MissingRequiredData", "Report is missing required data"},
    {RK::SysinfoError, "SysinfoError", ""},  // the profile error's own text
    {RK::InvalidApiKeyError, "InvalidApiKeyError", "Invalid API key"},
    {RK::ServerError, "ServerError", ""},  // the text says it all ("Invalid Response: ...")
    {RK::IoError, "IoError", "Failed to read the report service's answer"},
}};
static_assert(orvik_core::covers(kReportErrorTexts, RK::IoError));
}  // namespace

std::string to_string(const ReportError& e) {
    const auto& row = orvik_core::row(kReportErrorTexts, e.kind);
    switch (e.kind) {
        case RK::SerializationError:
        case RK::MissingRequiredData:
        case RK::IoError:
            return fmt::format("{}: {}", row.text, e.text);
        case RK::SysinfoError:
            return orvik_sysinfo::to_string(e.sysinfo);
        case RK::ServerError:
            return e.text;
        default:
            return std::string(row.text);
    }
}

// Unlike to_string, this keeps the kind's name: a ServerError with the text x reads
// ServerError("x"). The outbox stores this form as the reason why a report waits.
std::string debug(const ReportError& e) {
    const auto& row = orvik_core::row(kReportErrorTexts, e.kind);
    switch (e.kind) {
        case RK::SerializationError:
        case RK::MissingRequiredData:
        case RK::ServerError:
        case RK::IoError:
            return fmt::format("{}({:?})", row.name, e.text);
        case RK::SysinfoError:
            return fmt::format("{}({})", row.name, orvik_sysinfo::debug(e.sysinfo));
        default:
            return std::string(row.name);
    }
}

// Writes UTC with the shortest fraction of 0, 3, 6 or 9 digits that loses nothing: 500,000,000 ns
// gives .500, 2,000 ns gives .000002 and 1,500 ns gives .000001500. The outbox reads this form
// back with parse_time, so the two must change together.
std::string format_report_date(Timestamp t) {
    using namespace std::chrono;
    // floor rounds down for times before 1970 too, so the time of day left over is never negative.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<nanoseconds> time{t - day};
    const auto nanos = time.subseconds().count();
    std::string fraction;
    if (nanos % 1'000'000'000 == 0)
        fraction = "";
    else if (nanos % 1'000'000 == 0)
        fraction = fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
        fraction = fmt::format(".{:06}", nanos / 1'000);
    else
        fraction = fmt::format(".{:09}", nanos);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(),
                       fraction);
}

Json duration_json(Duration d) {
    const auto [secs, nanos] = split(d);
    Json j = Json::object();
    j["secs"] = secs;
    j["nanos"] = nanos;
    return j;
}

Json to_json(const AppInfo& v) {
    Json j = Json::object();
    // The member is written even without a prefix, so the object has the same keys either way.
    j["prefix"] = orvik_core::json_or_null(v.prefix);
    j["name"] = v.name;
    j["version"] = v.version;
    return j;
}

Json to_json(const UserInfo& v) {
    Json j = Json::object();
    j["uuid"] = v.uuid;
    j["name"] = orvik_core::json_or_null(v.name);
    j["email"] = orvik_core::json_or_null(v.email);
    return j;
}

Json to_json(const NyraInfo& v) {
    Json j = Json::object();
    j["kind"] = v.kind;
    j["fw_version"] = v.fw_version;
    return j;
}

Json to_json(const TestDetails& v) {
    Json j = Json::object();
    j["num"] = v.num;
    j["result"] = v.result;
    j["name"] = v.name;
    j["details"] = v.details;
    j["duration"] = duration_json(v.duration);
    return j;
}

// The variant becomes an object with one member whose key tells the alternative. A NyraReport goes
// under "Nyra", not under its type name.
Json to_json(const ReportContents& v) {
    Json tagged = Json::object();
    if (const auto* error = std::get_if<NyraError>(&v)) {
        Json inner = Json::object();
        inner["error_reason"] = error->error_reason;
        tagged["NyraError"] = std::move(inner);
        return tagged;
    }
    const auto& r = std::get<NyraReport>(v);
    Json inner = Json::object();
    inner["duration"] = duration_json(r.duration);
    inner["nyra"] = to_json(r.nyra);
    inner["result_summary"] = r.result_summary;
    inner["tests"] =
        orvik_core::json_array(r.tests, [](const TestDetails& t) { return to_json(t); });
    tagged["Nyra"] = std::move(inner);
    return tagged;
}

Json to_json(const Report& v) {
    Json j = Json::object();
    j["report_type"] = v.report_type;
    j["report_date"] = format_report_date(v.report_date);
    j["app"] = to_json(v.app);
    j["user"] = to_json(v.user);
    j["os"] = orvik_sysinfo::to_json(v.os);
    j["machine"] = orvik_sysinfo::to_json(v.machine);
    j["contents"] = v.contents ? to_json(*v.contents) : Json(nullptr);
    return j;
}

std::expected<std::string, ReportError> serialize(const Report& report) {
    // A text that is not UTF-8 is an error, never silently altered.
    auto text = orvik_core::to_json_text(to_json(report));
    if (!text)
        return std::unexpected(
            ReportError{ReportError::Kind::SerializationError, std::move(text.error().detail), {}});
    return std::move(*text);
}

// Gives an IoError for the first thing that does not fit. details must be present but may be null,
// which leaves it unset in the response; members not looked up here are ignored. A success of
// false is passed on as a value, not turned into an error.
std::expected<ReportResponse, ReportError> parse_response(const std::string& body) {
    const auto io_error = [](std::string why) {
        return std::unexpected(ReportError{ReportError::Kind::IoError, std::move(why), {}});
    };
    // The last argument turns parse exceptions off, so bad input comes back as a discarded value
    // that the next line tests.
    const auto json = Json::parse(body, nullptr, false);
    if (json.is_discarded()) return io_error("the answer is not JSON");
    if (!json.is_object()) return io_error("the answer is not a JSON object");
    const auto success = json.find("success");
    if (success == json.end() || !success->is_boolean())
        return io_error("member success is missing or not a boolean");
    const auto id = json.find("report_id");
    if (id == json.end() || !id->is_string())
        return io_error("member report_id is missing or not a string");
    const auto details = json.find("details");
    if (details == json.end() || !(details->is_string() || details->is_null()))
        return io_error("member details is missing or not a string");
    ReportResponse response;
    response.success = success->get<bool>();
    response.report_id = id->get<std::string>();
    if (details->is_string()) response.details = details->get<std::string>();
    return response;
}

std::string debug(const Report& report) {
    return fmt::format(
        "Report {{ report_type: {:?}, report_date: {:?}, app: {}, user: {}, os: {}, machine: {}, "
        "contents: {} }}",
        report.report_type, format_report_date(report.report_date), debug(report.app),
        debug(report.user), orvik_sysinfo::debug(report.os), orvik_sysinfo::debug(report.machine),
        report.contents ? fmt::format("Some({})", debug(*report.contents)) : std::string("None"));
}

}  // namespace orvik_reporting::orvik_report
