// The platform's client against loopback services, as the report and validation clients use it:
// the request arrives as it was given, the answer comes back as the service sent it (a redirect
// included), and a request that gets no answer fails with the same text on every platform.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/loopback_service.hpp"
#include "orvik_http/http.hpp"

namespace orvik_http {
namespace {

using namespace std::chrono_literals;
using nyra_test_support::LoopbackPort;
using nyra_test_support::LoopbackService;
using nyra_test_support::ServiceAnswer;

class Exchange : public testing::Test {
  protected:
    std::expected<HttpResponse, HttpError> post(const std::string& path, std::string body = "{}") {
        return http_.post({service_.base_url() + path,
                           {{"Content-Type", "application/json"}, {"x-functions-key", "k-1"}},
                           std::move(body)});
    }

    LoopbackService service_;
    SystemHttpPost http_{{}, service_.ca_file()};
};

TEST_F(Exchange, TheRequestArrivesAsGiven) {
    service_.answer("POST", "/api/reports", {201, "stored", "text/plain"});
    // UTF-8 text, then every byte value (a NUL among them) again and again: 64 KiB more, as
    // large as a report with many rows.
    std::string body = "{\"name\":\"J\xC3\xBCrgen \xE2\x9C\x93\"}";
    for (int i = 0; i < 256 * 256; ++i) body += static_cast<char>(i % 256);

    const auto answer = http_.post({service_.base_url() + "/api/reports?attempt=2",
                                    {{"Accept", "application/json"},
                                     {"Content-Type", "application/json"},
                                     {"x-functions-key", "0123-abcd"}},
                                    body});
    ASSERT_TRUE(answer) << to_string(answer.error());
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->body, "stored");

    const auto received = service_.received();
    ASSERT_EQ(received.size(), 1u);
    const auto& r = received[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/reports");
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("x-functions-key"), "0123-abcd");
    EXPECT_FALSE(r.has_header("Expect")) << "the body goes out without waiting for a go-ahead";
}

TEST_F(Exchange, TheAnswerComesBackAsSent) {
    struct Case {
        const char* name;
        ServiceAnswer answer;
    };
    const Case cases[] = {
        {"created", {201, R"({"success":true,"report_id":"r-1","details":""})"}},
        {"no content", {204, ""}},
        {"client error with a text", {401, "invalid signature", "text/plain"}},
        {"server error", {503, R"({"error":"busy"})"}},
        {"non-ASCII answer",
         {200,
          "Gr\xC3\xBC\xC3\x9F"
          "e",
          "text/plain; charset=utf-8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_.answer("POST", "/api/reports", c.answer);
        const auto answer = post("/api/reports");
        ASSERT_TRUE(answer) << to_string(answer.error());
        EXPECT_EQ(answer->status, c.answer.status);
        EXPECT_EQ(answer->body, c.answer.body);
    }
}

TEST_F(Exchange, ARedirectIsTheAnswerAndIsNotFollowed) {
    for (const int status : {301, 302, 307, 308}) {
        SCOPED_TRACE(status);
        service_.answer("POST", "/old", {status, "moved", "text/plain", 0, {{"Location", "/new"}}});
        service_.answer("POST", "/new", {200, "followed", "text/plain"});
        const auto before = service_.received().size();
        const auto answer = post("/old");
        ASSERT_TRUE(answer) << to_string(answer.error());
        EXPECT_EQ(answer->status, status);
        EXPECT_EQ(answer->body, "moved");
        EXPECT_EQ(service_.received().size(), before + 1) << "nothing was sent to /new";
    }
}

// The texts are the ones reports and log lines carry, on Linux and on Windows alike.
TEST(TransportFailure, ReadsTheSameOnEveryPlatform) {
    LoopbackPort refusing(LoopbackPort::Mode::Refuse);
    LoopbackPort silent(LoopbackPort::Mode::Silent);
    LoopbackService stalling(LoopbackService::Scheme::Http);
    ASSERT_NE(refusing.port(), 0);
    ASSERT_NE(silent.port(), 0);
    stalling.answer("POST", "/api/reports", {200, "late"});
    stalling.hold_answers();
    const auto port_url = [](const LoopbackPort& p, const char* scheme) {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(p.port()) + "/api/reports";
    };

    struct Case {
        const char* name;
        std::string url;
        SystemHttpPost::Timeouts timeouts;
        const char* message;
    };
    // Short time-outs where the case waits for one; the station's elsewhere, so that a request
    // that ends by a time-out where it should not fails its case.
    constexpr SystemHttpPost::Timeouts kQuick{200ms, 400ms};
    constexpr SystemHttpPost::Timeouts kStation{10s, 30s};
    const Case cases[] = {
        {"connection refused", port_url(refusing, "http"), kStation, "Couldn't connect to server"},
        {"connection refused, https", port_url(refusing, "https"), kStation,
         "Couldn't connect to server"},
        {"connected, never answered", port_url(silent, "http"), kQuick, "Timeout was reached"},
        {"tls handshake never answered", port_url(silent, "https"), kQuick, "Timeout was reached"},
        {"answer held back", stalling.base_url() + "/api/reports", kQuick, "Timeout was reached"},
        {"unsupported scheme", "ftp://127.0.0.1:" + std::to_string(refusing.port()) + "/x",
         kStation, "Unsupported protocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = SystemHttpPost(c.timeouts).post({c.url, {}, "{}"});
        ASSERT_FALSE(answer) << "status " << answer->status;
        EXPECT_EQ(answer.error(), HttpError{c.message});
    }
}

}  // namespace
}  // namespace orvik_http
