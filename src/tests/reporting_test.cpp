// The tool side of the report upload: a run's rows and unit turned into report contents, the
// request that reaches the HTTP layer, and the log lines of every outcome.

#include <gtest/gtest.h>
#include <fstream>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nyra_manager/reporting.hpp"
#include "nyra_test_support/loopback.hpp"
#include "orvik_core/file.hpp"
#include "orvik_http/http.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra_test_gui::nyra_manager::reporting {
namespace {

using namespace std::chrono_literals;
using nyra::device::ActiveImage;
using nyra::device::DeviceInfo;
using nyra::device::FirmwareVersion;
using nyra::device::UnitType;
using orvik_logger::Level;
using test_list::TestInfo;
namespace status = test_list::status;

// Function key given to the clients built here. The header check expects it verbatim and the log
// checks search for it, so it has to be a text that no log message could contain by chance.
constexpr const char* kKey = "Zq3vN8xRk2LpW7sYt4HjC6mBd9FgA1eUo5iKr0nXyTcVbQwMzPlOsDhJ";

// The HTTP layer as the report client sees it: records each request, answers as told.
class RecordingHttp final : public orvik_http::HttpPost {
  public:
    // Grows in call order and is not emptied by the class; a test that sends in a loop and then
    // counts or indexes has to clear it before each round.
    std::vector<orvik_http::HttpRequest> requests;
    // The default is an accepted upload, so a test that sets nothing follows the success path.
    std::expected<orvik_http::HttpResponse, orvik_http::HttpError> answer =
        orvik_http::HttpResponse{200, R"({"success":true,"report_id":"r-1","details":"ok"})"};

    std::expected<orvik_http::HttpResponse, orvik_http::HttpError> post(
        const orvik_http::HttpRequest& request) override {
        // Recorded before the answer is returned, so a request counts as sent even when `answer`
        // holds a transport error.
        requests.push_back(request);
        return answer;
    }
};

using nyra_test_support::ClosedPort;

// Describes the same system on each call, which lets the tests compare whole request bodies as
// fixed text. The OS values reappear in kEnvelopeStart, and the default MachineInfo gives the
// "Unknown" and zero entries there; a change here must be made there too.
class FixedProfile final : public orvik_sysinfo::SystemProfile {
  public:
    // When set, only the machine read fails; the OS read has no failure path.
    std::optional<orvik_sysinfo::SysinfoError> failure;
    int machine_reads = 0;
    orvik_sysinfo::OsInfo collect_os_info() override {
        return {orvik_sysinfo::Platform::Linux, "Debian GNU/Linux", "12", "6.1.0"};
    }
    std::expected<orvik_sysinfo::MachineInfo, orvik_sysinfo::SysinfoError> collect_machine_info()
        override {
        // Counted before the failure check, so a read that fails is counted as well.
        ++machine_reads;
        if (failure) return std::unexpected(*failure);
        return orvik_sysinfo::MachineInfo{};
    }
};

// The request body up to the comma before "contents"; a test appends its own contents and the
// closing brace. The date comes from the fixture's fixed clock, the user from kUser, and the os
// and machine parts from FixedProfile. It is compared as text, so field order and spacing matter,
// not just the values.
constexpr const char* kEnvelopeStart =
    R"({"report_type":"nyra","report_date":"2026-12-13T22:55:52.250Z",)"
    R"("app":{"prefix":null,"name":"Nyra Integrity","version":"0.21.8"},)"
    R"("user":{"uuid":"0b6f-uuid","name":"Ada Lovelace","email":"ada@example.com"},)"
    R"("os":{"platform":"Linux","name":"Debian GNU/Linux","version":"12","build":"6.1.0"},)"
    R"("machine":{"manufacturer":"Unknown","model":"Unknown","cpu_info":{"manufacturer":"Unknown",)"
    R"("name":"Unknown","architecture":"Unknown","count":0,"core_count":0,"logical_core_count":0},)"
    R"("total_memory_bytes":0,"gpus":[],"monitors":[]},)";

// The first three fields appear in the envelope, in the order uuid, name, email. The last one does
// not: a report's "kind" follows the unit that is passed in, which is why an HDMI unit can be
// reported with this operator.
const OperatorRecord kUser{"Ada Lovelace", "ada@example.com", "0b6f-uuid", "NYRA_USBC"};

// Takes its arguments in another order than TestInfo stores them, so that details and number can
// be left out. An empty duration stands for a row without a measured time.
TestInfo row(std::string name, test_list::RowStatus s, std::optional<std::chrono::nanoseconds> d,
             std::string details = {}, std::uint8_t number = 0) {
    return {std::move(name), std::move(details), d, std::move(s), number};
}

// The two firmware slots differ in each field, so the version text shows which slot was read: slot
// 0 prints as "1.4.2 (187) 1a2b" and slot 1 as "2.0.1 (9) 0". The last field is printed in
// hexadecimal without a prefix, 0x1a2b becoming "1a2b".
DeviceInfo unit(UnitType type, ActiveImage image) {
    DeviceInfo info;
    info.unit_type = type;
    info.active_image = image;
    info.fw_version[0] = FirmwareVersion{1, 4, 2, 187, 0x1a2b};
    info.fw_version[1] = FirmwareVersion{2, 0, 1, 9, 0};
    return info;
}

// Wires a ReportService to the recording HTTP layer, the fixed profile and a fixed clock. It
// starts with a client and no outbox, so reports go straight to `http_`; tests of the outbox or of
// a missing service change `service_` before they send.
class Reporting : public ::testing::Test {
  protected:
    Reporting() {
        service_.profile = profile_;
        // The client shares `http_` with the fixture, so a test can change the answer or read the
        // requests after the client has been built.
        service_.client.emplace("https://reports.example", kKey, http_);
        // A fixed instant makes "report_date" predictable: 13 December 2026 plus 22 h 55 min 52 s
        // 250 ms gives "2026-12-13T22:55:52.250Z", with the milliseconds kept.
        service_.now = [] {
            using namespace std::chrono;
            return sys_days{year{2026} / 12 / 13} + 22h + 55min + 52s + 250ms;
        };
    }
    // The one request body sent, or an empty text when none or several were sent.
    std::string sent_body() const {
        // Falling back to an empty text turns a wrong number of requests into a failed comparison
        // instead of an access outside the vector.
        return http_->requests.size() == 1 ? http_->requests[0].body : std::string();
    }
    // Reads what `capture_` holds at the time of the call, so it belongs at the end of a test,
    // after the last send.
    void expect_key_hidden() const {
        for (const auto& line : capture_.lines())
            EXPECT_EQ(line.message.find(kKey), std::string::npos) << line.message;
    }

    // Declared first, so it is capturing before the other members are built and is destroyed after
    // them.
    orvik_logger::ScopedCapture capture_;
    std::shared_ptr<RecordingHttp> http_ = std::make_shared<RecordingHttp>();
    std::shared_ptr<FixedProfile> profile_ = std::make_shared<FixedProfile>();
    ReportService service_;
};

// Each failed name is followed by ", ", the last one included, so two failures end in "Set Screen,
// ". Only the Failure status counts; without one, and also without rows, the text is "OK".
TEST(ResultSummary, FailedNamesWithTrailingSeparator) {
    struct Case {
        const char* label;
        std::vector<TestInfo> rows;
        const char* expected;
    };
    const Case cases[] = {
        {"two failures",
         {row("Identity", status::Success{}, 1s), row("Write EDID", status::Failure{"x"}, 2s),
          row("Set LED Mode", status::Success{}, 1s), row("Set Screen", status::Failure{"y"}, 1s),
          row("Reset", status::Skipped{}, 0s)},
         "FAIL: Write EDID, Set Screen, "},
        {"all passed",
         {row("Identity", status::Success{}, 1s), row("Reset", status::Success{}, 1s)},
         "OK"},
        {"skipped and pending are not failures",
         {row("Identity", status::Skipped{}, 1s), row("Reset", status::Pending{}, std::nullopt)},
         "OK"},
        {"no rows", {}, "OK"},
    };
    for (const auto& c : cases) EXPECT_EQ(result_summary(c.rows), c.expected) << c.label;
}

TEST(UnitText, KindAndRunningVersion) {
    struct Case {
        UnitType type;
        ActiveImage image;
        const char* kind;
        const char* fw_version;
    };
    // Image2 selects slot 1 and the other image values slot 0. Only a USB-C unit gives the error
    // text for Bootloader or Invalid; the mDP unit in its bootloader still reports slot 0. The
    // cast value 9 lies outside the named unit types and has to end up as "Unknown" while its
    // version is still read.
    const Case cases[] = {
        {UnitType::Usbc, ActiveImage::Image1, "USB-C", "1.4.2 (187) 1a2b"},
        {UnitType::Usbc, ActiveImage::Image2, "USB-C", "2.0.1 (9) 0"},
        {UnitType::Usbc, ActiveImage::Bootloader, "USB-C", "Version error: Communication error"},
        {UnitType::Usbc, ActiveImage::Invalid, "USB-C", "Version error: Communication error"},
        {UnitType::Hdmi, ActiveImage::Image1, "HDMI", "1.4.2 (187) 1a2b"},
        {UnitType::Hdmi, ActiveImage::Image2, "HDMI", "2.0.1 (9) 0"},
        {UnitType::MiniDisplayPort, ActiveImage::Bootloader, "mDP", "1.4.2 (187) 1a2b"},
        {UnitType::Unknown, ActiveImage::Invalid, "Unknown", "1.4.2 (187) 1a2b"},
        {static_cast<UnitType>(9), ActiveImage::Image2, "Unknown", "2.0.1 (9) 0"},
    };
    for (const auto& c : cases) {
        // Empty rows and a zero duration, because only the unit influences the two fields checked.
        const auto contents = nyra_report({}, unit(c.type, c.image), 0s);
        // Printed as a number, which also identifies the case whose type has no name.
        EXPECT_EQ(contents.nyra.kind, c.kind) << static_cast<int>(c.type);
        EXPECT_EQ(contents.nyra.fw_version, c.fw_version)
            << static_cast<int>(c.type) << "/" << static_cast<int>(c.image);
    }
}

TEST_F(Reporting, TestReportCarriesTheRunAndIsUploaded) {
    // Rows in finishing order; their own numbers are catalogue positions and do not count.
    const std::vector<TestInfo> rows = {
        row("Identity", status::Success{}, 1500ms, "Nyra USB-C", 0),
        row("Write EDID", status::Failure{"TestError { kind: DeviceError }"}, 2s + 7ns,
            "EDID page refused", 7),
        row("Set Screen", status::Failure{"z"}, std::nullopt, "", 8),
        row("Reset", status::Skipped{}, 0s, "Skipped due to previous failure", 9),
        row("LED", status::Running{}, std::nullopt, "", 3),
        row("Flush", status::Pending{}, std::nullopt, "", 4),
    };
    // Durations are split into whole seconds and the remaining nanoseconds: 95 s + 5 ms becomes 95
    // and 5000000, the first row's 1500 ms becomes 1 and 500000000, and a row without a duration
    // becomes 0 and 0. "num" counts positions from 1, so the row numbered 7 is sent as 2. The text
    // inside a Failure status stays out of the body; "details" comes from the row's own details.
    send_test_report(service_, rows, unit(UnitType::Usbc, ActiveImage::Image1), kUser, 95s + 5ms);

    EXPECT_EQ(
        sent_body(),
        std::string(kEnvelopeStart) +
            R"("contents":{"Nyra":{"duration":{"secs":95,"nanos":5000000},)"
            R"("nyra":{"kind":"USB-C","fw_version":"1.4.2 (187) 1a2b"},)"
            R"("result_summary":"FAIL: Write EDID, Set Screen, ","tests":[)"
            R"({"num":1,"result":"Success","name":"Identity","details":"Nyra USB-C",)"
            R"("duration":{"secs":1,"nanos":500000000}},)"
            R"({"num":2,"result":"Failure","name":"Write EDID","details":"EDID page refused",)"
            R"("duration":{"secs":2,"nanos":7}},)"
            R"({"num":3,"result":"Failure","name":"Set Screen","details":"",)"
            R"("duration":{"secs":0,"nanos":0}},)"
            R"({"num":4,"result":"Skipped","name":"Reset",)"
            R"("details":"Skipped due to previous failure","duration":{"secs":0,"nanos":0}},)"
            R"({"num":5,"result":"Running","name":"LED","details":"",)"
            R"("duration":{"secs":0,"nanos":0}},)"
            R"({"num":6,"result":"Pending","name":"Flush","details":"",)"
            R"("duration":{"secs":0,"nanos":0}}]}}})");
    // Fatal, because the following lines index the first request.
    ASSERT_EQ(http_->requests.size(), 1u);
    EXPECT_EQ(http_->requests[0].url, "https://reports.example/api/reports");
    // Without an outbox the report goes once, still under an identifier of its own.
    auto headers = http_->requests[0].headers;
    // Guards the access to headers[3] and also shows that no further header is sent.
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers[3].first, "Idempotency-Key");
    // Only the length of the identifier is checked, 36 characters as in the usual text form of a
    // UUID, not its value.
    EXPECT_EQ(headers[3].second.size(), 36u) << headers[3].second;
    // With the identifier removed, the other three headers can be compared exactly, in their order
    // and with the key unchanged.
    headers.pop_back();
    EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{
                           {"Accept", "application/json"},
                           {"Content-Type", "application/json"},
                           {"x-functions-key", kKey}}));

    const auto lines = capture_.lines();
    // The exact count shows that a successful upload logs nothing beyond the trace, debug and info
    // lines checked below; it also guards lines[1].
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(capture_.contains(kLogTarget, Level::Trace, "Sending report..."));
    EXPECT_EQ(lines[1].target, kLogTarget);
    EXPECT_EQ(lines[1].level, Level::Debug);
    // Only the start of the debug dump is compared, so the format of its later fields is not tied
    // down here.
    EXPECT_TRUE(lines[1].message.starts_with(
        R"(Report: Report { report_type: "nyra", report_date: "2026-12-13T22:55:52.250Z", )"))
        << lines[1].message;
    EXPECT_TRUE(capture_.contains(kLogTarget, Level::Info, "Report uploaded"));
    expect_key_hidden();
}

TEST_F(Reporting, RunWithoutRowsReportsOkAndNoTests) {
    // Without rows "tests" is an empty array rather than being left out, and the summary still
    // reads "OK". Image2 makes the version come from slot 1.
    send_test_report(service_, {}, unit(UnitType::Hdmi, ActiveImage::Image2), kUser, 0s);
    EXPECT_EQ(sent_body(), std::string(kEnvelopeStart) +
                               R"("contents":{"Nyra":{"duration":{"secs":0,"nanos":0},)"
                               R"("nyra":{"kind":"HDMI","fw_version":"2.0.1 (9) 0"},)"
                               R"("result_summary":"OK","tests":[]}}})");
}

TEST_F(Reporting, ErrorReportIsSysinfoWithTheReason) {
    const std::string message =
        "Failed to initiate communication with nyra device: Communication error";
    send_error_report(service_, kUser, message);

    std::string expected = kEnvelopeStart;
    // Turns the shared envelope into that of an error report. The search finds the first "nyra" in
    // quotes, which is the report type; 6 is its length with both quotes. "Nyra Integrity" does
    // not match because of its capital letter.
    expected.replace(expected.find("\"nyra\""), 6, "\"sysinfo\"");
    EXPECT_EQ(sent_body(), expected + R"("contents":{"NyraError":{"error_reason":)"
                                      R"("Failed to initiate communication with nyra device: )"
                                      R"(Communication error"}}})");
    const auto lines = capture_.lines();
    // An error report logs its outcome only, without the trace and debug lines of a test report.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(capture_.contains(kLogTarget, Level::Info, "Error report sent"));
}

TEST_F(Reporting, FailedUploadsAreLoggedWithTheErrorDebugForm) {
    using Answer = std::expected<orvik_http::HttpResponse, orvik_http::HttpError>;
    struct Case {
        Answer answer;
        const char* error_debug;
    };
    // A transport error and an HTTP answer outside 2xx take the same form: the error message or
    // the response body follows "Invalid Response: ", and the status number is not shown. A 302
    // counts as a failure like the others.
    const Case cases[] = {
        {std::unexpected(orvik_http::HttpError{"Couldn't connect to server"}),
         R"(ServerError("Invalid Response: Couldn't connect to server"))"},
        {orvik_http::HttpResponse{401, "Unauthorized"},
         R"(ServerError("Invalid Response: Unauthorized"))"},
        {orvik_http::HttpResponse{500, "boom"}, R"(ServerError("Invalid Response: boom"))"},
        {orvik_http::HttpResponse{302, "elsewhere"},
         R"(ServerError("Invalid Response: elsewhere"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error_debug);
        http_->answer = c.answer;
        // A new capture for each case, so a line logged for an earlier case cannot satisfy this
        // one's checks.
        orvik_logger::ScopedCapture capture;
        // Both kinds of report are sent because the same error is logged differently: as a warning
        // for a test report, as an error for an error report, each with its own wording.
        send_test_report(service_, {}, unit(UnitType::Usbc, ActiveImage::Image1), kUser, 1s);
        send_error_report(service_, kUser, "Failed to initiate communication with nyra device: x");
        EXPECT_TRUE(capture.contains(kLogTarget, Level::Warn,
                                     std::string("Failed to send report: ") + c.error_debug));
        EXPECT_TRUE(
            capture.contains(kLogTarget, Level::Error,
                             std::string("Failed to upload error report: ") + c.error_debug));
        EXPECT_FALSE(capture.contains_text("Report uploaded"));
        EXPECT_FALSE(capture.contains_text("Error report sent"));
    }
    expect_key_hidden();
}

TEST_F(Reporting, UnreadableProfileSendsNothing) {
    // Stays set for both sends. The envelope needs the machine data, so each report has to fail
    // before a request is made, and the log names the profile as the cause rather than the
    // service.
    profile_->failure =
        orvik_sysinfo::SysinfoError{orvik_sysinfo::SysinfoError::Kind::SystemFileError, "gone"};
    send_test_report(service_, {}, unit(UnitType::Usbc, ActiveImage::Image1), kUser, 1s);
    send_error_report(service_, kUser, "message");
    EXPECT_TRUE(http_->requests.empty());
    EXPECT_TRUE(
        capture_.contains(kLogTarget, Level::Warn,
                          R"(Failed to send report: SysinfoError(SystemFileError("gone")))"));
    EXPECT_TRUE(capture_.contains(
        kLogTarget, Level::Error,
        R"(Failed to upload error report: SysinfoError(SystemFileError("gone")))"));
}

TEST(ReportSinkFromSettings, UnprovisionedServiceSendsNothingAndTheReasonIsLogged) {
    // A closed port stands in for the service: a request that went out would show as a
    // connection failure logged by the report library.
    ClosedPort closed;
    struct Case {
        const char* name;
        std::string base_url;
        std::string function_key;
        const char* reason;
    };
    // With both settings empty the reason names the base URL, so that one is looked at first; the
    // missing key is reported only when a base URL is present.
    const Case cases[] = {
        {"key alone", "", kKey, "the report service is not configured (report_base_url is empty)"},
        {"base URL alone", closed.base_url(), "",
         "the report service is not configured (report_function_key is empty)"},
        {"neither", "", "", "the report service is not configured (report_base_url is empty)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nyra::settings::Settings settings;
        settings.report_base_url = c.base_url;
        settings.report_function_key = c.function_key;
        // A sink is returned even when settings are missing; the reason is reported on each send
        // rather than here.
        const auto sink = make_report_sink(settings, nullptr);
        // Opened after the sink is made, so the lines checked below can only come from the two
        // sends.
        orvik_logger::ScopedCapture capture;
        sink->send_test_report({row("Identity", status::Success{}, 1s)},
                               unit(UnitType::Usbc, ActiveImage::Image1), kUser, 2s);
        sink->send_error_report(kUser, "Failed to initiate communication with nyra device: x");

        EXPECT_TRUE(capture.contains(kLogTarget, Level::Warn,
                                     std::string("Failed to send report: ") + c.reason));
        EXPECT_TRUE(capture.contains(kLogTarget, Level::Error,
                                     std::string("Failed to upload error report: ") + c.reason));
        // This is the line a failed connection would leave, as the next test shows; its absence
        // means that the closed port was not contacted.
        EXPECT_FALSE(capture.contains_text("Error uploading report"));
        EXPECT_FALSE(capture.contains_text("Report uploaded"));
        // Matters most in the "key alone" case, where the sink was given a key although it cannot
        // use it.
        for (const auto& line : capture.lines())
            EXPECT_EQ(line.message.find(kKey), std::string::npos) << line.message;
    }
}

TEST(ReportSinkFromSettings, ConfiguredSinkUploadsAndReportsTransportFailure) {
    ClosedPort closed;
    nyra::settings::Settings settings;
    settings.report_base_url = closed.base_url();
    settings.report_function_key = kKey;
    const auto sink = make_report_sink(settings, nullptr);
    orvik_logger::ScopedCapture capture;
    sink->send_error_report(kUser, "Failed to initiate communication with nyra device: x");
    // One failure is logged twice: by the report library under its own target with the plain
    // transport message, then by the tool under kLogTarget with that message wrapped in the
    // ServerError form.
    EXPECT_TRUE(capture.contains("orvik_reporting::orvik_report", Level::Error,
                                 "Error uploading report: Couldn't connect to server"));
    EXPECT_TRUE(capture.contains(
        kLogTarget, Level::Error,
        R"(Failed to upload error report: ServerError("Invalid Response: Couldn't connect to server"))"));
    for (const auto& line : capture.lines())
        EXPECT_EQ(line.message.find(kKey), std::string::npos) << line.message;
}

// Every report passes through the outbox: whatever keeps it from the service, it waits there
// exactly as it was posted, under the identifier its request carried; a refused one waits apart
// in refused/; what the service accepted is gone. The run learns what became of its report.
TEST_F(Reporting, ReportsTheServiceDidNotAcceptAreKeptAsPosted) {
    using Answer = std::expected<orvik_http::HttpResponse, orvik_http::HttpError>;
    struct Case {
        const char* name;
        Answer answer;
        ReportFate fate;
        const char* reason;
    };
    // A transport error or a 5xx leaves the report waiting, a 4xx has it refused, and a 2xx counts
    // as uploaded even when its body cannot be parsed, since sending it again could deliver it
    // twice. In the echo case the key is replaced by "[redacted]", and the quotes of the response
    // are escaped because the reason is a debug form.
    const Case cases[] = {
        {"refused", std::unexpected(orvik_http::HttpError{"Couldn't connect to server"}),
         ReportFate::Waiting, R"(ServerError("Invalid Response: Couldn't connect to server"))"},
        {"5xx", orvik_http::HttpResponse{503, "busy"}, ReportFate::Waiting,
         R"(ServerError("Invalid Response: busy"))"},
        {"4xx", orvik_http::HttpResponse{401, "Unauthorized"}, ReportFate::Refused,
         R"(ServerError("Invalid Response: Unauthorized"))"},
        // The reason is what `nyra-tool outbox list` and the diagnostics archive show.
        {"4xx echoing the key",
         orvik_http::HttpResponse{400, std::string(R"({"x-functions-key":")") + kKey + R"("})"},
         ReportFate::Refused,
         R"(ServerError("Invalid Response: {\"x-functions-key\":\"[redacted]\"}"))"},
        {"2xx", orvik_http::HttpResponse{200, R"({"success":true,"report_id":"r","details":null})"},
         ReportFate::Uploaded, ""},
        {"2xx unreadable", orvik_http::HttpResponse{200, "not json"}, ReportFate::Uploaded, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and outbox for each case, so the entry counts below start from zero. The
        // folder lasts for one round only, so nothing may be sent through this outbox after the
        // loop body.
        nyra_test_support::TempFolder folder("nyra-sink-outbox");
        service_.outbox = std::make_shared<orvik_reporting::outbox::Outbox>(folder.path());
        // The fixture is shared by the cases; without this the count of two below would hold for
        // the first one only.
        http_->requests.clear();
        http_->answer = c.answer;
        // Sent before the error report; the entries and requests below are indexed in that order.
        const auto outcome = send_test_report(service_, {row("Identity", status::Success{}, 1s)},
                                              unit(UnitType::Usbc, ActiveImage::Image1), kUser, 2s);
        send_error_report(service_, kUser, "Failed to initiate communication with nyra device: x");
        EXPECT_EQ(outcome.fate, c.fate);
        EXPECT_EQ(outcome.detail, c.reason);

        // One request for each report, so a failed upload is not tried again within the same send.
        ASSERT_EQ(http_->requests.size(), 2u);
        const auto listing = service_.outbox->list();
        // Refused reports are listed apart from the waiting ones, so the fate decides which list
        // has to hold the two entries.
        const auto& entries = c.fate == ReportFate::Refused ? listing.refused : listing.entries;
        if (c.fate == ReportFate::Uploaded) {
            EXPECT_TRUE(listing.entries.empty());
            EXPECT_TRUE(listing.refused.empty());
            // An accepted report leaves no entry to compare with its request.
            continue;
        }
        ASSERT_EQ(entries.size(), 2u);
        // Gives the first header of that name, or an empty text when there is none, so a missing
        // identifier shows up as a mismatch with the entry's id.
        const auto header = [](const orvik_http::HttpRequest& r, const char* name) {
            for (const auto& [key, value] : r.headers)
                if (key == name) return value;
            return std::string();
        };
        EXPECT_EQ(entries[0].kind, "nyra");
        // Equality with the posted body shows that the kept report is the one that was sent, not
        // one built again with a new date.
        EXPECT_EQ(entries[0].body, http_->requests[0].body);
        EXPECT_EQ(entries[0].id, header(http_->requests[0], "Idempotency-Key"));
        EXPECT_EQ(entries[0].reason, c.reason);
        EXPECT_EQ(entries[1].kind, "sysinfo");
        EXPECT_EQ(entries[1].body, http_->requests[1].body);
        EXPECT_EQ(entries[1].id, header(http_->requests[1], "Idempotency-Key"));
        // The error message itself is the collapse key; it is what lets repeats of the same
        // failure share one entry.
        EXPECT_EQ(entries[1].collapse_key, "Failed to initiate communication with nyra device: x");
    }
    expect_key_hidden();
}

// An outbox that cannot keep the report does not stop its upload: one attempt, with an
// identifier of its own; only when that fails too is the report lost, and said so.
TEST_F(Reporting, AReportTheOutboxCannotKeepIsSentOnceOrLost) {
    nyra_test_support::TempFolder folder("nyra-sink-outbox");
    // A path below a regular file cannot be created as a folder, whatever rights the user has. The
    // temporary stream is closed at the end of this statement, so the file exists before the
    // outbox is made.
    std::ofstream(folder.path() / "blocked") << "a file where the folder should be";
    service_.outbox =
        std::make_shared<orvik_reporting::outbox::Outbox>(folder.path() / "blocked" / "outbox");
    struct Case {
        const char* name;
        std::expected<orvik_http::HttpResponse, orvik_http::HttpError> answer;
        ReportFate fate;
    };
    // The outbox fails in both cases, so the answer alone decides between Uploaded and Lost. With
    // a working outbox the same 503 would leave the report waiting.
    const Case cases[] = {
        {"accepted", orvik_http::HttpResponse{200, R"({"success":true,"report_id":"r"})"},
         ReportFate::Uploaded},
        {"service down", orvik_http::HttpResponse{503, "busy"}, ReportFate::Lost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http_->requests.clear();
        http_->answer = c.answer;
        orvik_logger::ScopedCapture capture;
        const auto outcome = send_test_report(service_, {row("Identity", status::Success{}, 1s)},
                                              unit(UnitType::Usbc, ActiveImage::Image1), kUser, 2s);
        EXPECT_EQ(outcome.fate, c.fate);
        // Exactly one attempt, also after the 503.
        ASSERT_EQ(http_->requests.size(), 1u);
        bool keyed = false;
        // Searches by name rather than by position. The identifier has to be there although no
        // outbox entry exists to supply one.
        for (const auto& [name, value] : http_->requests[0].headers)
            keyed |= name == "Idempotency-Key" && value.size() == 36;
        EXPECT_TRUE(keyed);
        // Compared as two truth values, so the line is required when the report is lost and
        // forbidden when it was delivered.
        EXPECT_EQ(capture.contains_text("The test report is lost: not delivered ("),
                  c.fate == ReportFate::Lost);
        if (c.fate == ReportFate::Lost) {
            // The detail has to say why the report could not be kept, not only that the upload
            // failed.
            EXPECT_NE(outcome.detail.find("cannot create the outbox folder"), std::string::npos)
                << outcome.detail;
        }
    }
}

// An unprovisioned station keeps its reports too; a unit that keeps failing to open adds a
// repeat to one file without reading the system profile again.
TEST_F(Reporting, WithoutServiceReportsAreKeptAndErrorRepeatsOnlyCounted) {
    nyra_test_support::TempFolder folder("nyra-sink-outbox");
    service_.outbox = std::make_shared<orvik_reporting::outbox::Outbox>(folder.path());
    // Without a client nothing can be posted; `unavailable_reason` then takes the place of an
    // upload error in the log and in the kept entries.
    service_.client.reset();
    service_.unavailable_reason = "the report service is not configured (report_base_url is empty)";
    // The same message each time, so the 20 calls share one collapse key and end in a single
    // entry.
    for (int i = 0; i < 20; ++i)
        send_error_report(service_, kUser, "Failed to initiate communication with nyra device: x");
    // Test reports are not merged into the error entry; this one becomes the second entry and
    // needs its own profile read.
    send_test_report(service_, {row("Identity", status::Failure{"bad"}, 1s)},
                     unit(UnitType::Hdmi, ActiveImage::Image1), kUser, 2s);

    EXPECT_EQ(profile_->machine_reads, 2);  // the first error report and the test report
    const auto entries = service_.outbox->list().entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, "sysinfo");
    // The first report is included in the count: 20 sends give 20, not 19.
    EXPECT_EQ(entries[0].repeats, 20u);
    EXPECT_EQ(entries[0].reason, service_.unavailable_reason);
    EXPECT_NE(entries[0].body.find(R"({"NyraError":{"error_reason":"Failed to initiate )"),
              std::string::npos);
    EXPECT_EQ(entries[1].kind, "nyra");
    // The kept body is the complete report, with the summary already worked out from the rows, so
    // it can be sent later without the run's data.
    EXPECT_NE(entries[1].body.find(R"("result_summary":"FAIL: Identity, ")"), std::string::npos);
    EXPECT_TRUE(capture_.contains(kLogTarget, Level::Warn,
                                  "Failed to send report: " + service_.unavailable_reason));
}

}  // namespace
}  // namespace nyra_test_gui::nyra_manager::reporting
