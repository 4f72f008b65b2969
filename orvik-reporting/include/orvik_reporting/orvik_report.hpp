#pragma once
// Reports for the maker's report service: the records (JSON members in declaration order), the
// builder that completes a report with the host's profile and the time, and the upload.
//
// Everything here runs on the caller's thread and blocks it: build() reads the system profile,
// ReportClient::send() waits for the service.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "orvik_core/json.hpp"
#include "orvik_http/http.hpp"
#include "orvik_sysinfo/error.hpp"
#include "orvik_sysinfo/records.hpp"
#include "orvik_sysinfo/system_profile.hpp"

namespace orvik_reporting::orvik_report {

using Json = orvik_core::Json;
/// Durations are written as {"secs": u64, "nanos": u32}; negative ones as zero.
using Duration = std::chrono::nanoseconds;
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

using OsInfo = orvik_sysinfo::OsInfo;
using MachineInfo = orvik_sysinfo::MachineInfo;

/// Report type of a test report.
inline constexpr const char* kNyraReportType = "nyra";
/// Report type of a new builder (and of error reports).
inline constexpr const char* kSysinfoReportType = "sysinfo";
/// Appended to the service's base URL.
inline constexpr const char* kReportsPath = "/api/reports";

struct AppInfo {
    std::optional<std::string> prefix;  // null when absent
    std::string name;
    std::string version;

    friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

struct UserInfo {
    std::string uuid;
    std::optional<std::string> name;   // null when absent
    std::optional<std::string> email;  // null when absent

    friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

/// The unit a test report is about.
struct NyraInfo {
    std::string kind;        // "USB-C", "mDP", "HDMI", "Unknown"
    std::string fw_version;  // display form of the running version, or "Version error: ..."

    friend bool operator==(const NyraInfo&, const NyraInfo&) = default;
};

/// One test of a run.
struct TestDetails {
    std::uint8_t num = 0;  // from 1
    std::string result;    // "Pending", "Running", "Skipped", "Success", "Failure"
    std::string name;
    std::string details;
    Duration duration{0};

    friend bool operator==(const TestDetails&, const TestDetails&) = default;
};

/// Contents of a test report (tag "Nyra").
struct NyraReport {
    Duration duration{0};
    NyraInfo nyra;
    std::string result_summary;
    std::vector<TestDetails> tests;

    friend bool operator==(const NyraReport&, const NyraReport&) = default;
};

/// Contents of an error report (tag "NyraError").
struct NyraError {
    std::string error_reason;

    friend bool operator==(const NyraError&, const NyraError&) = default;
};

/// Externally tagged: {"Nyra": {...}} or {"NyraError": {...}}.
using ReportContents = std::variant<NyraReport, NyraError>;

struct Report {
    std::string report_type = kSysinfoReportType;
    Timestamp report_date{};
    AppInfo app;
    UserInfo user;
    OsInfo os;
    MachineInfo machine;
    std::optional<ReportContents> contents;  // null when absent

    friend bool operator==(const Report&, const Report&) = default;
};

/// The service's answer to an accepted report.
struct ReportResponse {
    bool success = false;
    std::string report_id;
    std::optional<std::string> details;  // string or null

    friend bool operator==(const ReportResponse&, const ReportResponse&) = default;
};

struct ReportError {
    enum class Kind {
        SerializationError,   // text: why the JSON could not be written
        MissingRequiredData,  // text: the missing part, "app" or "user"
        SysinfoError,         // sysinfo: why the profile could not be read
        InvalidApiKeyError,   // the function key is not valid UTF-8 header text
        ServerError,          // text: "Invalid Response: " and the failure or the answer
        IoError,              // text: why the answer does not read as a ReportResponse
    };
    Kind kind = Kind::ServerError;
    std::string text;
    orvik_sysinfo::SysinfoError sysinfo;
    /// ServerError: the HTTP status of an answer that is not 2xx; 0 when no answer came (no
    /// connection, a time-out, cancelled).
    long status = 0;

    friend bool operator==(const ReportError&, const ReportError&) = default;
};

/// Display text.
std::string to_string(const ReportError& e);
/// Variant name with payload: ServerError("Invalid Response: ..."), MissingRequiredData("user").
std::string debug(const ReportError& e);

/// "2026-12-13T22:55:52Z", "...52.123Z", "...52.123456Z" or "...52.123456789Z": the fraction
/// has as few of 0, 3, 6 or 9 digits as represent the time exactly.
std::string format_report_date(Timestamp t);

/// JSON forms, members in declaration order.
Json duration_json(Duration d);
Json to_json(const AppInfo& v);
Json to_json(const UserInfo& v);
Json to_json(const NyraInfo& v);
Json to_json(const TestDetails& v);
Json to_json(const ReportContents& v);
Json to_json(const Report& v);

/// Compact JSON text; SerializationError when a text is not valid UTF-8.
std::expected<std::string, ReportError> serialize(const Report& report);
/// Reads the service's answer; IoError when it is not a ReportResponse.
std::expected<ReportResponse, ReportError> parse_response(const std::string& body);

/// Debug form: Report { report_type: "nyra", report_date: "...", app: AppInfo { ... }, ... }.
std::string debug(const Report& report);

/// Assembles a report. A new builder has report type "sysinfo" and no application, user or
/// contents.
class ReportBuilder {
  public:
    using Now = std::function<Timestamp()>;
    /// `profile` is read by every build(); `now` stamps report_date (the system clock when
    /// empty).
    explicit ReportBuilder(orvik_sysinfo::SystemProfile& profile, Now now = {});

    ReportBuilder& report_type(std::string type);
    ReportBuilder& app(AppInfo app);
    ReportBuilder& user(UserInfo user);
    ReportBuilder& contents(ReportContents contents);

    /// MissingRequiredData without application or user; SysinfoError when the profile cannot
    /// be read; otherwise the report stamped with the current UTC time.
    std::expected<Report, ReportError> build() const;

  private:
    orvik_sysinfo::SystemProfile* profile_;
    Now now_;
    std::string report_type_ = kSysinfoReportType;
    std::optional<AppInfo> app_;
    std::optional<UserInfo> user_;
    std::optional<ReportContents> contents_;
};

/// The service accepted a report (a 2xx answer). The report is delivered even when the
/// answer's body does not read as a ReportResponse: the service has stored it, and sending it
/// again would only duplicate it.
struct Delivery {
    long status = 200;
    /// The answer as a ReportResponse; absent when the body does not read as one.
    std::optional<ReportResponse> response;

    friend bool operator==(const Delivery&, const Delivery&) = default;
};

/// Uploads reports to one service. The function key is sent only in the "x-functions-key"
/// header and never appears in a log line, an error text or a Delivery, also when the service
/// echoes the request in its answer (orvik_core::redact).
class ReportClient {
  public:
    /// `base_url` without a trailing slash; kReportsPath is appended.
    ReportClient(std::string base_url, std::string function_key,
                 std::shared_ptr<orvik_http::HttpPost> http);

    /// POSTs the report as JSON with the headers "Accept" and "Content-Type"
    /// (application/json) and "x-functions-key". Logs "Error uploading report: ..." at error
    /// level (target orvik_reporting::orvik_report) when there is no answer (ServerError with
    /// the failure's text) or the status is not 2xx (ServerError with the answer as
    /// orvik_core::loggable_text: the key redacted, capped, control characters escaped). A 2xx
    /// answer whose body is not a ReportResponse is a Delivery without response, logged at
    /// warning level ("Report accepted (status N), but the answer cannot be read: ..."). Sends
    /// nothing without a function key (InvalidApiKeyError, logged) or with one that cannot be a
    /// header value (InvalidApiKeyError).
    std::expected<Delivery, ReportError> send(const Report& report) const;
    /// The same for a report that was serialised before (a stored copy): `json` is posted as
    /// it is.
    struct SendOptions {
        /// Sent as the "Idempotency-Key" header when not empty: the report's own identifier,
        /// the same on every attempt, so the service can drop a repeat.
        std::string idempotency_key;
        /// Abandons the request promptly (ServerError, status 0).
        std::stop_token stop{};
    };
    std::expected<Delivery, ReportError> send_json(std::string json,
                                                   const SendOptions& options) const;
    std::expected<Delivery, ReportError> send_json(std::string json) const {
        return send_json(std::move(json), SendOptions{});
    }

  private:
    std::string url_;
    std::string function_key_;
    std::shared_ptr<orvik_http::HttpPost> http_;
};

}  // namespace orvik_reporting::orvik_report
