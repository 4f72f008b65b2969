// The platform's client against a plain-HTTP loopback service: how much of an answer it keeps.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nyra_test_support/loopback_service.hpp"
#include "orvik_http/http.hpp"

namespace {

using nyra_test_support::LoopbackService;
using nyra_test_support::ServiceAnswer;
using orvik_http::HttpError;
using orvik_http::SystemHttpPost;

class AnswerCap : public testing::Test {
  protected:
    // Answers POST /answer with `body` followed by `filler` bytes of 'x'.
    std::expected<orvik_http::HttpResponse, HttpError> post(SystemHttpPost& http, std::string body,
                                                            std::uint64_t filler = 0) {
        service_.answer("POST", "/answer",
                        ServiceAnswer{200, std::move(body), "text/plain", filler});
        return http.post({service_.base_url() + "/answer", {}, "{}"});
    }

    LoopbackService service_{LoopbackService::Scheme::Http};
};

TEST_F(AnswerCap, AnAnswerUpToTheCapIsKeptWholeALongerOneFails) {
    struct Case {
        const char* name;
        std::size_t cap;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"empty", 10, 0},
        {"exactly the cap", 10, 10},
        {"one byte more", 10, 11},
        {"many times the cap, in many pieces", 1000, 5 * 1024 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemHttpPost http({}, {}, c.cap);
        const auto answer = post(http, "", c.size);
        if (c.size <= c.cap) {
            ASSERT_TRUE(answer) << to_string(answer.error());
            EXPECT_EQ(answer->status, 200);
            EXPECT_EQ(answer->body.size(), c.size);
        } else {
            ASSERT_FALSE(answer) << "kept " << answer->body.size() << " bytes";
            EXPECT_EQ(answer.error(),
                      HttpError{"answer larger than " + std::to_string(c.cap) + " bytes"});
        }
    }
}

TEST_F(AnswerCap, TheDefaultCapIsOneMebibyte) {
    EXPECT_EQ(SystemHttpPost::kDefaultMaxAnswerBytes, 1024u * 1024u);
    SystemHttpPost http;
    const auto small = post(http, R"({"stored":true})");
    ASSERT_TRUE(small) << to_string(small.error());
    EXPECT_EQ(small->body, R"({"stored":true})");

    const auto whole = post(http, "", 1024 * 1024);
    ASSERT_TRUE(whole) << to_string(whole.error());
    EXPECT_EQ(whole->body.size(), 1024u * 1024u);

    const auto larger = post(http, "", 1024 * 1024 + 1);
    ASSERT_FALSE(larger);
    EXPECT_EQ(larger.error(), HttpError{"answer larger than 1048576 bytes"});
}

// Past the cap the client stops reading: the service cannot hand over the rest of a large answer
// (only what the connection's buffers take, a few megabytes at most).
TEST_F(AnswerCap, ReadingStopsAtTheCap) {
    constexpr std::uint64_t kAnswer = 256 * 1024 * 1024;
    SystemHttpPost http({}, {}, 1000);
    const auto answer = post(http, "", kAnswer);
    ASSERT_FALSE(answer);
    EXPECT_LT(service_.filler_sent(), kAnswer / 4);
}

}  // namespace
