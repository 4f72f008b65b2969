// Report records, their JSON form and the builder.

#include <gtest/gtest.h>

#include <chrono>

#include "fake_profile.hpp"
#include "orvik_reporting/orvik_report.hpp"

namespace orvik_reporting::orvik_report {
namespace {

using namespace std::chrono_literals;
using testing::FakeProfile;
using testing::kFakeMachineJson;
using testing::kFakeOsJson;

// 2026-12-13T22:55:52Z
constexpr Timestamp kDate{std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + 22h + 55min +
                          52s};

// The absent prefix is written as null in the JSON and as None in the debug text. The member is
// not left out.
AppInfo tool_app() {
    return {std::nullopt, "Nyra Integrity", "0.21.8"};
}
UserInfo operator_user() {
    return {"6f1c0e9a-1b2c-4d3e-8f90-0a1b2c3d4e5f", "Ada", "ada@example.com"};
}

// Two tests with different outcomes, chosen for their durations: 83s + 250ms has to split into 83
// secs and 250000000 nanos, 1500ms into 1 and 500000000, and 0ns still has to appear as an object
// with two zeros. The summary ends in a comma and a space, which must come through untrimmed.
NyraReport run_contents() {
    NyraReport r;
    r.duration = 83s + 250ms;
    r.nyra = {"USB-C", "1.4.2 (187) 1a2b"};
    r.result_summary = "FAIL: Write EDID, ";
    r.tests = {{1, "Success", "Identity", "Nyra USB-C", 1500ms},
               {2, "Failure", "Write EDID", "EDID page refused", 0ns}};
    return r;
}

// Compares the whole text, so a changed member order fails as surely as a changed value. The fake
// OS and machine constants bring their own member names, which is why only commas are placed
// around them. The contents are wrapped in an object whose single name, Nyra, tells which
// alternative the variant holds.
TEST(ReportJson, TestReportMembersInOrder) {
    Report report;
    report.report_type = kNyraReportType;
    // Nanoseconds that use all nine digits show that serializing loses no precision of the
    // timestamp.
    report.report_date = kDate + 123456789ns;
    report.app = tool_app();
    report.user = operator_user();
    FakeProfile profile;
    report.os = profile.os;
    report.machine = profile.machine;
    report.contents = run_contents();

    const auto text = serialize(report);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(
        *text,
        std::string(R"({"report_type":"nyra","report_date":"2026-12-13T22:55:52.123456789Z",)"
                    R"("app":{"prefix":null,"name":"Nyra Integrity","version":"0.21.8"},)"
                    R"("user":{"uuid":"6f1c0e9a-1b2c-4d3e-8f90-0a1b2c3d4e5f","name":"Ada",)"
                    R"("email":"ada@example.com"},)") +
            kFakeOsJson + "," + kFakeMachineJson + "," +
            R"("contents":{"Nyra":{"duration":{"secs":83,"nanos":250000000},)"
            R"("nyra":{"kind":"USB-C","fw_version":"1.4.2 (187) 1a2b"},)"
            R"("result_summary":"FAIL: Write EDID, ",)"
            R"("tests":[{"num":1,"result":"Success","name":"Identity","details":"Nyra USB-C",)"
            R"("duration":{"secs":1,"nanos":500000000}},)"
            R"({"num":2,"result":"Failure","name":"Write EDID","details":"EDID page refused",)"
            R"("duration":{"secs":0,"nanos":0}}]}}})");
}

// Absent optionals become null, both inside the user and for the contents as a whole. The os and
// machine are left at their defaults, which are written out in full as empty strings, Unknown,
// zeros and empty arrays, so a reader of the JSON finds the same members in each report. The type
// is not set either and comes out as sysinfo.
TEST(ReportJson, NullsForAbsentPartsAndErrorContents) {
    struct Case {
        const char* label;
        UserInfo user;
        std::optional<ReportContents> contents;
        std::string user_json;
        std::string contents_json;
    };
    const Case cases[] = {
        {"error report", operator_user(), NyraError{"Failed to initiate communication"},
         R"({"uuid":"6f1c0e9a-1b2c-4d3e-8f90-0a1b2c3d4e5f","name":"Ada","email":"ada@example.com"})",
         R"({"NyraError":{"error_reason":"Failed to initiate communication"}})"},
        {"no name, no email, no contents",
         {"u-1", std::nullopt, std::nullopt},
         std::nullopt,
         R"({"uuid":"u-1","name":null,"email":null})",
         "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Report report;
        report.report_date = kDate;
        report.app = tool_app();
        report.user = c.user;
        report.contents = c.contents;
        const auto text = serialize(report);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, R"({"report_type":"sysinfo","report_date":"2026-12-13T22:55:52Z",)"
                         R"("app":{"prefix":null,"name":"Nyra Integrity","version":"0.21.8"},)"
                         R"("user":)" +
                             c.user_json +
                             R"(,"os":{"platform":"Windows","name":"","version":"","build":""},)"
                             R"("machine":{"manufacturer":"Unknown","model":"Unknown",)"
                             R"("cpu_info":{"manufacturer":"Unknown","name":"Unknown",)"
                             R"("architecture":"Unknown","count":0,"core_count":0,)"
                             R"("logical_core_count":0},"total_memory_bytes":0,"gpus":[],)"
                             R"("monitors":[]},"contents":)" +
                             c.contents_json + "}");
    }
}

// The fraction has 0, 3, 6 or 9 digits, the shortest of these that is exact, padded with leading
// zeros: 5ms gives .005 and 7ns gives .000000007. Before 1970 the seconds must round down, not
// towards zero: 1ms before the epoch is second -1 plus 999ms, hence 23:59:59.999 on the previous
// day.
TEST(ReportJson, ReportDateFraction) {
    struct Case {
        Timestamp t;
        const char* expected;
    };
    const Case cases[] = {
        {kDate, "2026-12-13T22:55:52Z"},
        {kDate + 123ms, "2026-12-13T22:55:52.123Z"},
        {kDate + 5ms, "2026-12-13T22:55:52.005Z"},
        {kDate + 123456us, "2026-12-13T22:55:52.123456Z"},
        {kDate + 7ns, "2026-12-13T22:55:52.000000007Z"},
        {Timestamp{} + 59s, "1970-01-01T00:00:59Z"},
        {Timestamp{} - 1ms, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_report_date(c.t), c.expected);
}

// Whole seconds and the remaining nanoseconds are split without carrying early: 999999999ns is
// still 0 secs. Hours are folded into seconds, so 3h gives 10800. A negative duration is clamped
// to zero in both members. Comparing the dumped text also fixes secs before nanos, an order that
// an object sorted by name would reverse.
TEST(ReportJson, DurationObject) {
    struct Case {
        Duration d;
        const char* expected;
    };
    const Case cases[] = {
        {0ns, R"({"secs":0,"nanos":0})"},
        {999999999ns, R"({"secs":0,"nanos":999999999})"},
        {3h + 1ns, R"({"secs":10800,"nanos":1})"},
        {-5s, R"({"secs":0,"nanos":0})"},
    };
    for (const auto& c : cases) EXPECT_EQ(duration_json(c.d).dump(), c.expected);
}

TEST(ReportJson, TextThatIsNotUtf8CannotBeSerialized) {
    Report report;
    report.app = tool_app();
    report.user = operator_user();
    // The byte 0xff cannot occur anywhere in UTF-8. The failure has to come back as an error value
    // that the caller can test, not as an exception or a replaced character.
    report.contents = NyraError{"bad byte \xff here"};
    const auto text = serialize(report);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind, ReportError::Kind::SerializationError);
}

// Member order does not matter and unknown members are ignored, as the r-8 case shows. A null
// details is accepted and read as none, but a missing details is rejected, as is a missing success
// or one of the wrong type. The array case is valid JSON and fails only because it is not an
// object.
TEST(ReportResponseParser, AcceptsTheRecordAndRejectsTheRest) {
    struct Case {
        const char* body;
        std::optional<ReportResponse> expected;  // none: IoError
    };
    const Case cases[] = {
        {R"({"success":true,"report_id":"r-7","details":"stored"})",
         ReportResponse{true, "r-7", "stored"}},
        {R"({"details":null,"report_id":"r-8","success":false,"extra":1})",
         ReportResponse{false, "r-8", std::nullopt}},
        {"", std::nullopt},
        {"<html>502</html>", std::nullopt},
        {R"([true,"r-7","stored"])", std::nullopt},
        {R"({"report_id":"r-7","details":"stored"})", std::nullopt},
        {R"({"success":"yes","report_id":"r-7","details":"stored"})", std::nullopt},
        {R"({"success":true,"report_id":7,"details":"stored"})", std::nullopt},
        {R"({"success":true,"report_id":"r-7"})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_response(c.body);
        if (c.expected) {
            ASSERT_TRUE(parsed.has_value()) << c.body << ": " << debug(parsed.error());
            EXPECT_EQ(*parsed, *c.expected) << c.body;
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.body;
            EXPECT_EQ(parsed.error().kind, ReportError::Kind::IoError) << c.body;
        }
    }
}

// Each kind has a display form for users and a debug form that names the kind. A system
// information error has an empty text and carries its cause in the third member: the display form
// is the cause's own message, and the debug form nests it. A server error is displayed as stored,
// without a prefix, so whoever creates it must supply the complete sentence.
TEST(ReportErrorForms, DisplayAndDebug) {
    using K = ReportError::Kind;
    const orvik_sysinfo::SysinfoError wmi{orvik_sysinfo::SysinfoError::Kind::WmiError, "denied"};
    struct Case {
        ReportError error;
        const char* text;
        const char* debug;
    };
    const Case cases[] = {
        {{K::SerializationError, "bad utf-8", {}},
         "Failed to serialize report: bad utf-8",
         R"(SerializationError("bad utf-8"))"},
        {{K::MissingRequiredData, "user", {}},
         "Report is missing required data: user",
         R"(MissingRequiredData("user"))"},
        {{K::SysinfoError, {}, wmi},
         "Error with WMI API: denied",
         R"(SysinfoError(WmiError("denied")))"},
        {{K::InvalidApiKeyError, {}, {}}, "Invalid API key", "InvalidApiKeyError"},
        {{K::ServerError, "Invalid Response: Unauthorized", {}},
         "Invalid Response: Unauthorized",
         R"(ServerError("Invalid Response: Unauthorized"))"},
        {{K::IoError, "the answer is not JSON", {}},
         "Failed to read the report service's answer: the answer is not JSON",
         R"(IoError("the answer is not JSON"))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.error), c.text);
        EXPECT_EQ(debug(c.error), c.debug);
    }
}

class Builder : public ::testing::Test {
  protected:
    // Must stay declared before the builder, because members are initialized in declaration order
    // and the builder is constructed from it. The builder reads this same object at build time, so
    // a test can still change the profile after the fixture is set up.
    FakeProfile profile_;
    // A fixed clock makes the report date predictable; the extra 5ms would reveal a date cut to
    // whole seconds.
    ReportBuilder builder_{profile_, [] { return kDate + 5ms; }};
};

TEST_F(Builder, StartsAsSysinfoWithoutContents) {
    const auto report = builder_.app(tool_app()).user(operator_user()).build();
    ASSERT_TRUE(report.has_value()) << debug(report.error());
    EXPECT_EQ(report->report_type, "sysinfo");
    EXPECT_FALSE(report->contents.has_value());
    EXPECT_EQ(report->report_date, kDate + 5ms);
    EXPECT_EQ(report->os, profile_.os);
    EXPECT_EQ(report->machine, profile_.machine);
}

// Checks that each setter's value arrives unchanged, including the type that replaces the sysinfo
// default.
TEST_F(Builder, CarriesEverythingSet) {
    const auto report = builder_.report_type(kNyraReportType)
                            .app(tool_app())
                            .user(operator_user())
                            .contents(run_contents())
                            .build();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->report_type, "nyra");
    EXPECT_EQ(report->app, tool_app());
    EXPECT_EQ(report->user, operator_user());
    ASSERT_TRUE(report->contents.has_value());
    // std::get throws if the variant holds the error alternative, so this line checks the kind of
    // contents as well as their value.
    EXPECT_EQ(std::get<NyraReport>(*report->contents), run_contents());
}

// Each builder lacks exactly one part, so the error must name that part. The order of steps in
// build matters: required data is checked first, and the fake's collection count still being 0
// after two failed builds proves that an incomplete report does not cost a profile collection.
TEST_F(Builder, MissingPartsAreReportedBeforeTheProfileIsRead) {
    const auto no_app = ReportBuilder(profile_).user(operator_user()).build();
    ASSERT_FALSE(no_app.has_value());
    EXPECT_EQ(debug(no_app.error()), R"(MissingRequiredData("app"))");
    const auto no_user = ReportBuilder(profile_).app(tool_app()).build();
    ASSERT_FALSE(no_user.has_value());
    EXPECT_EQ(debug(no_user.error()), R"(MissingRequiredData("user"))");
    EXPECT_EQ(profile_.collections, 0);
}

TEST_F(Builder, UnreadableProfileIsSysinfoError) {
    // Set after the builder was constructed, which works because the profile is consulted only in
    // build.
    profile_.failure =
        orvik_sysinfo::SysinfoError{orvik_sysinfo::SysinfoError::Kind::WmiError, "RPC failed"};
    const auto report = builder_.app(tool_app()).user(operator_user()).build();
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind, ReportError::Kind::SysinfoError);
    // The original error is kept whole in the sysinfo member, so a caller can still tell its kind
    // and text.
    EXPECT_EQ(report.error().sysinfo, *profile_.failure);
}

// Without a clock argument the builder uses the system time. The test brackets the build between
// two readings, with inclusive bounds because the clock may not advance between neighbouring
// calls.
TEST_F(Builder, DefaultClockStampsCurrentUtcTime) {
    ReportBuilder builder(profile_);
    const auto before = std::chrono::system_clock::now();
    const auto report = builder.app(tool_app()).user(operator_user()).build();
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(report.has_value());
    EXPECT_GE(report->report_date, before);
    EXPECT_LE(report->report_date, after);
}

// The debug text writes optionals as Some or None and durations as decimal seconds with nine
// places, so 83s + 250ms reads 83.250000000s. Only the start and the contents are compared; the
// details of the OS and machine in between are left open, so their format can change without
// breaking this test.
TEST(ReportDebug, NamesEveryPart) {
    Report report;
    report.report_type = kNyraReportType;
    report.report_date = kDate;
    report.app = tool_app();
    report.user = operator_user();
    report.contents = run_contents();
    const auto text = debug(report);
    EXPECT_TRUE(text.starts_with(
        R"(Report { report_type: "nyra", report_date: "2026-12-13T22:55:52Z", )"
        R"(app: AppInfo { prefix: None, name: "Nyra Integrity", version: "0.21.8" }, )"
        R"(user: UserInfo { uuid: "6f1c0e9a-1b2c-4d3e-8f90-0a1b2c3d4e5f", )"
        R"(name: Some("Ada"), email: Some("ada@example.com") }, os: OsInfo {)"))
        << text;
    EXPECT_NE(text.find(R"(contents: Some(Nyra(NyraReport { duration: 83.250000000s, )"
                        R"(nyra: NyraInfo { kind: "USB-C", fw_version: "1.4.2 (187) 1a2b" }, )"
                        R"(result_summary: "FAIL: Write EDID, ", tests: [TestDetails { num: 1, )"
                        R"(result: "Success", name: "Identity", details: "Nyra USB-C", )"
                        R"(duration: 1.500000000s }, TestDetails { num: 2, )"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace orvik_reporting::orvik_report
