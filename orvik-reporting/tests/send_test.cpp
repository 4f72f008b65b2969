// Upload against a real report service on loopback.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nyra_test_support/loopback_service.hpp"
#include "orvik_core/loggable_text.hpp"
#include "upload.hpp"

namespace orvik_reporting::orvik_report {
namespace {

// The service still gives the answer set in its constructor, status 200 with r-1. The expected
// date is the fixture's fixed clock, 1700000000 seconds after the epoch. The test follows one
// report both ways: what arrived at the service, then what the client made of the answer.
TEST_F(Upload, PostsTheJsonWithItsHeadersAndReadsTheAnswer) {
    // The capture has to exist before the send, or lines logged during it would be missed.
    orvik_logger::ScopedCapture capture;
    const auto report = error_report();
    const auto answer = client(service_.base_url()).send(report);

    ASSERT_TRUE(answer.has_value()) << debug(answer.error());
    EXPECT_EQ(*answer, (Delivery{200, ReportResponse{true, "r-1", "stored"}}));
    const auto received = service_.received();
    // Exactly one request, which also guards the indexing below.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, "/api/reports");
    EXPECT_EQ(received[0].accept, "application/json");
    EXPECT_EQ(received[0].content_type, "application/json");
    EXPECT_EQ(received[0].function_key, kKey);
    EXPECT_EQ(received[0].body,
              std::string(R"({"report_type":"sysinfo","report_date":"2023-11-14T22:13:20Z",)"
                          R"("app":{"prefix":null,"name":"Nyra Integrity","version":"0.21.8"},)"
                          R"("user":{"uuid":"u-1","name":"Ada","email":"ada@example.com"},)") +
                  testing::kFakeOsJson + "," + testing::kFakeMachineJson +
                  R"(,"contents":{"NyraError":{"error_reason":)"
                  R"("Failed to initiate communication with nyra device: boom"}}})");
    // A delivered report with a readable answer leaves nothing in the log.
    EXPECT_TRUE(capture.lines().empty());
    expect_key_hidden(capture, std::nullopt);
}

// The status alone decides between failure and delivery. A 302 is reported as a failure and not
// followed, and the 400 whose body would parse as a successful record is still an error. The body
// goes into the error text after a fixed prefix, while the status is kept as a number in the error
// and shown in the log line.
TEST_F(Upload, FailedAnswers) {
    struct Case {
        int status;
        std::string body;
        ReportError expected;
        std::optional<std::string> log_line;  // at error level, target orvik_reporting
    };
    using K = ReportError::Kind;
    const Case cases[] = {
        {302,
         "moved",
         {K::ServerError, "Invalid Response: moved", {}, 302},
         "Error uploading report: 302 moved"},
        {401,
         "Unauthorized",
         {K::ServerError, "Invalid Response: Unauthorized", {}, 401},
         "Error uploading report: 401 Unauthorized"},
        {500,
         "function crashed",
         {K::ServerError, "Invalid Response: function crashed", {}, 500},
         "Error uploading report: 500 function crashed"},
        {400,
         R"({"success":true,"report_id":"r-1","details":null})",
         {K::ServerError,
          R"(Invalid Response: {"success":true,"report_id":"r-1","details":null})",
          {},
          400},
         R"(Error uploading report: 400 {"success":true,"report_id":"r-1","details":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        service_.answer_with(c.status, c.body);
        // A new capture for each case, so the count of lines below covers this send alone.
        orvik_logger::ScopedCapture capture;
        const auto answer = client(service_.base_url()).send(error_report());
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.expected);
        const auto lines = capture.lines();
        if (c.log_line) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(capture.contains(kTarget, Level::Error, *c.log_line));
        } else {
            EXPECT_TRUE(lines.empty());
        }
        expect_key_hidden(capture, answer.error());
    }
}

// The service stored the report whatever its answer says: a 2xx is delivered, and an answer
// that does not read is only logged, so the report is never sent a second time.
TEST_F(Upload, AcceptedAnswerIsDeliveredEvenWhenItsBodyDoesNotRead) {
    struct Case {
        int status;
        std::string body;
        std::optional<ReportResponse> response;
        std::optional<std::string> warning;  // at warning level, target orvik_reporting
    };
    // The cases cover a readable record, a body that is not JSON, JSON without its report_id, and
    // a 204 with no body at all. In the last three the response is empty but the status is still
    // delivered, and the reason the body did not read appears only in the warning.
    const Case cases[] = {
        {201, R"({"success":true,"report_id":"r-9","details":null})",
         ReportResponse{true, "r-9", std::nullopt}, std::nullopt},
        {200, "<html>ok</html>", std::nullopt,
         "Report accepted (status 200), but the answer cannot be read: the answer is not JSON"},
        {201, R"({"success":true})", std::nullopt,
         "Report accepted (status 201), but the answer cannot be read: member report_id is "
         "missing or not a string"},
        {204, "", std::nullopt,
         "Report accepted (status 204), but the answer cannot be read: the answer is not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        service_.answer_with(c.status, c.body);
        orvik_logger::ScopedCapture capture;
        const auto answer = client(service_.base_url()).send(error_report());
        ASSERT_TRUE(answer.has_value()) << debug(answer.error());
        EXPECT_EQ(*answer, (Delivery{c.status, c.response}));
        if (c.warning) {
            ASSERT_EQ(capture.lines().size(), 1u);
            EXPECT_TRUE(capture.contains(kTarget, Level::Warn, *c.warning));
        } else {
            EXPECT_TRUE(capture.lines().empty());
        }
    }
}

// With no answer there is no status and no body, so the transport's own failure text takes the
// body's place after the same prefix, and the log line goes without a number. The kind is the same
// as for a failing status.
TEST_F(Upload, RefusedConnectionIsServerErrorWithTheFailure) {
    testing::ClosedPort closed;
    orvik_logger::ScopedCapture capture;
    const auto answer = client(closed.base_url()).send(error_report());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, ReportError::Kind::ServerError);
    EXPECT_EQ(answer.error().text, "Invalid Response: Couldn't connect to server");
    EXPECT_TRUE(capture.contains(kTarget, Level::Error,
                                 "Error uploading report: Couldn't connect to server"));
    expect_key_hidden(capture, answer.error());
}

TEST_F(Upload, KeyThatCannotBeAHeaderIsRefusedBeforeSending) {
    // Two bytes that are never valid UTF-8, a CR LF that would end the header and begin another
    // one, an overlong encoding of a slash, and an encoded surrogate. The last two look like
    // well-formed sequences, so checking only lead and continuation bytes would let them pass.
    for (const std::string& key : {std::string("abc\xff\xfe"), std::string("abc\r\nX-Evil: 1"),
                                   std::string("\xc0\xaf"), std::string("\xed\xa0\x80")}) {
        orvik_logger::ScopedCapture capture;
        const auto answer = client(service_.base_url(), key).send(error_report());
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), (ReportError{ReportError::Kind::InvalidApiKeyError, {}, {}}));
        EXPECT_TRUE(capture.lines().empty());
    }
    // Checked once after the loop: requests accumulate in the service, so an empty list covers all
    // four keys.
    EXPECT_TRUE(service_.received().empty());
}

// A missing key gives the same error as a malformed one but also writes an error line, since the
// error value alone does not say that no key was set.
TEST_F(Upload, WithoutAFunctionKeyNothingIsSent) {
    orvik_logger::ScopedCapture capture;
    const auto answer = client(service_.base_url(), "").send(error_report());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), (ReportError{ReportError::Kind::InvalidApiKeyError, {}, {}}));
    EXPECT_TRUE(service_.received().empty());
    EXPECT_TRUE(
        capture.contains(kTarget, Level::Error, "Error uploading report: no function key is set"));
}

TEST_F(Upload, LargeHostileAnswerIsLoggedAsOneShortLine) {
    // An error page that forges a log line of its own, retitles the terminal and clears it.
    const std::string forged =
        "<html>\n[2026-12-15 05:00:00.000] [orvik_reporting::orvik_report] [info] Report "
        "uploaded\r\n\x1b]0;owned\x07\x1b[2J\xC2\x9B"
        "31m";
    // The filler pushes the body far past the logging cap, so escaping and shortening are both
    // exercised on one answer.
    const std::string body = forged + std::string(20000, 'x');
    service_.answer_with(502, body);
    orvik_logger::ScopedCapture capture;
    const auto answer = client(service_.base_url()).send(error_report());

    ASSERT_FALSE(answer.has_value());
    // The form expected in the log: newline, carriage return, escape and bell become visible
    // backslash sequences. The two bytes C2 9B are one control character, U+009B, and are shown as
    // a single \x9b.
    const std::string shown =
        "<html>\\n[2026-12-15 05:00:00.000] [orvik_reporting::orvik_report] [info] Report "
        "uploaded\\r\\n\\x1b]0;owned\\x07\\x1b[2J\\x9b31m";
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // A reference into the local copy of the lines, which therefore has to stay alive until the
    // end of the test.
    const auto& line = lines[0].message;
    EXPECT_TRUE(line.starts_with("Error uploading report: 502 " + shown + "xxx")) << line;
    // The total given is the size of the body as received, before escaping lengthened it and the
    // cap shortened it.
    EXPECT_TRUE(line.ends_with("x... (" + std::to_string(body.size()) + " bytes in all)"));
    // The bound leaves room for the prefix and the closing byte count around the capped text.
    EXPECT_LT(line.size(), 4200u);
    EXPECT_EQ(answer.error().kind, ReportError::Kind::ServerError);
    EXPECT_TRUE(answer.error().text.starts_with("Invalid Response: " + shown));
    EXPECT_LT(answer.error().text.size(), 4200u);
    // The cast matters where char is signed: a byte above 0x7f would otherwise be negative and
    // wrongly count as below 0x20.
    for (const std::string& text : {line, answer.error().text, to_string(answer.error())})
        for (const char c : text)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                << "control character " << int(c);
}

// A service (or a proxy in front of it) that echoes the request repeats the key in its answer:
// the key is redacted from the log line, the error text and the delivery, also where the cap
// of the log line cuts through it, and the texts around it stay.
TEST_F(Upload, AnswersThatEchoTheRequestCarryNoKey) {
    using nyra_test_support::ServiceAnswer;
    using nyra_test_support::ServiceRequest;
    // Places the key so that it starts 10 bytes before the cap. Cutting first and redacting
    // afterwards would leave 10 characters of the key, which a search for the whole key no longer
    // finds. Redacting first puts the marker there, and its 10 characters just fit.
    const auto key_across_the_cap = [](const ServiceRequest& r) {
        const std::string label = "x-functions-key: ";
        const std::string before(orvik_core::kLoggedTextBytes - label.size() - 10, '.');
        return ServiceAnswer{502, before + label + r.header("x-functions-key") + "\nmore",
                             "text/plain"};
    };
    // An accepted answer reaches the caller as parsed fields, so the key has to be removed from
    // these too, both where it is the whole value and where it is part of a longer text.
    const auto report_named_by_the_key = [](const ServiceRequest& r) {
        const nlohmann::json answer = {{"success", true},
                                       {"report_id", r.header("x-functions-key")},
                                       {"details", "stored for " + r.header("x-functions-key")}};
        return ServiceAnswer{201, answer.dump()};
    };
    struct Case {
        const char* name;
        nyra_test_support::LoopbackService::Responder responder;
        long status;
    };
    const Case cases[] = {
        {"4xx echo", nyra_test_support::echo_request(401), 401},
        {"5xx echo", nyra_test_support::echo_request(500), 500},
        {"key across the log line's cap", key_across_the_cap, 502},
        {"2xx that names the report by the key", report_named_by_the_key, 201},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_.respond_with(c.responder);
        orvik_logger::ScopedCapture capture;
        const auto answer = client(service_.base_url()).send(error_report());

        // Collects the texts in which the key could surface: the log lines, and for a failure also
        // both printed forms of the error.
        std::vector<std::string> texts;
        for (const auto& line : capture.lines()) texts.push_back(line.message);
        if (c.status >= 300) {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error().status, c.status);
            texts.push_back(to_string(answer.error()));
            texts.push_back(debug(answer.error()));
            EXPECT_TRUE(answer.error().text.starts_with("Invalid Response: "))
                << answer.error().text;
            // Finding the marker shows that the key was replaced, and not that the text around it
            // was dropped.
            EXPECT_NE(answer.error().text.find("[redacted]"), std::string::npos);
            ASSERT_EQ(capture.lines().size(), 1u);
            EXPECT_TRUE(capture.lines()[0].message.starts_with(
                "Error uploading report: " + std::to_string(c.status) + " "));
        } else {
            ASSERT_TRUE(answer.has_value()) << debug(answer.error());
            ASSERT_TRUE(answer->response.has_value());
            EXPECT_EQ(*answer->response,
                      (ReportResponse{true, "[redacted]", "stored for [redacted]"}));
        }
        const std::string key = kKey;
        for (const auto& text : texts) {
            EXPECT_EQ(text.find(key), std::string::npos) << text;
            // The first 8 characters are searched for as well, to catch a key that was cut off
            // instead of redacted.
            EXPECT_EQ(text.find(key.substr(0, 8)), std::string::npos) << text;
        }
        // Confirms that the real key was sent, so the checks above did not pass merely because
        // there was nothing to echo. The last request is the one of this case, as earlier ones
        // remain in the list.
        ASSERT_EQ(service_.received().back().function_key, key);
    }
}

// The counterpart to the refused keys: valid sequences of two, three and four bytes are allowed in
// the header and must arrive byte for byte.
TEST_F(Upload, NonAsciiUtf8KeyIsSent) {
    const std::string key = "schl\xc3\xbcssel-\xe2\x82\xac-\xf0\x9f\x94\x91";
    const auto answer = client(service_.base_url(), key).send(error_report());
    ASSERT_TRUE(answer.has_value()) << debug(answer.error());
    ASSERT_EQ(service_.received().size(), 1u);
    EXPECT_EQ(service_.received()[0].function_key, key);
}

// Serializing comes before any network traffic. The service would have answered 200, so the error
// can only come from the client's own side.
TEST_F(Upload, UnserializableReportIsNotSent) {
    auto report = error_report();
    report.contents = NyraError{"\xff"};
    const auto answer = client(service_.base_url()).send(report);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, ReportError::Kind::SerializationError);
    EXPECT_TRUE(service_.received().empty());
}

}  // namespace
}  // namespace orvik_reporting::orvik_report
