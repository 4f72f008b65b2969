// The loopback service the client tests run: routes and their answers, the requests it records,
// answers larger than a test holds in memory, and waiting for requests sent from another thread.
// (HTTPS with the loopback certificate, which only the Linux build's services speak, is tested in
// tests/backends/linux/.)

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "nyra_test_support/loopback_service.hpp"
#include "orvik_http/http.hpp"

namespace nyra_test_support {
namespace {

using Scheme = LoopbackService::Scheme;

// ca_file() is empty for plain HTTP, so the same helper serves whichever scheme the service ended
// up with.
orvik_http::SystemHttpPost client_of(const LoopbackService& service) {
    return orvik_http::SystemHttpPost({}, service.ca_file());
}

// The cases run in order against one service, which lets the end of the test compare the record
// with the table entry by entry.
TEST(LoopbackService, AnswersByRouteAndRecordsEveryRequest) {
    LoopbackService service;
    ASSERT_TRUE(service.running());
    service.answer("POST", "/api/items", {201, R"({"stored":true})"});
    // The answer is built from the request to show what a responder sees: the client sends
    // "x-key", the lookup asks for "X-Key", and the path "/api/items/7" gives "/api/items/7 k-1".
    service.on("POST", R"(/api/items/(\d+))", [](const ServiceRequest& r) {
        return ServiceAnswer{200, r.path + " " + r.header("X-Key"), "text/plain"};
    });
    auto http = client_of(service);
    const auto post = [&](const std::string& path, const std::string& body) {
        return http.post({service.base_url() + path, {{"x-key", "k-1"}}, body});
    };

    const struct {
        std::string path;
        long status;
        std::string answer;
    } cases[] = {
        {"/api/items", 201, R"({"stored":true})"},
        {"/api/items/7", 200, "/api/items/7 k-1"},
        {"/api/items/x", 404, ""},  // the whole path must match
        {"/elsewhere", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto answer = post(c.path, "body of " + c.path);
        ASSERT_TRUE(answer) << to_string(answer.error());
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, c.answer);
    }

    // A route set again replaces the one of the same method and path.
    service.answer("POST", "/api/items", {503, "busy", "text/plain"});
    const auto replaced = post("/api/items", "again");
    ASSERT_TRUE(replaced) << to_string(replaced.error());
    EXPECT_EQ(replaced->status, 503);
    EXPECT_EQ(replaced->body, "busy");

    const auto received = service.received();
    // Four cases and the request sent after the route was replaced make five; the two answered
    // with 404 are among them.
    ASSERT_EQ(received.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(received[i].method, "POST");
        EXPECT_EQ(received[i].path, cases[i].path);
        EXPECT_EQ(received[i].body, "body of " + cases[i].path);
        EXPECT_EQ(received[i].header("X-KEY"), "k-1");
        EXPECT_TRUE(received[i].has_header("X-Key"));
        EXPECT_FALSE(received[i].has_header("Authorization"));
        // An absent header reads as an empty string, which is why its absence is checked with
        // has_header() as well.
        EXPECT_EQ(received[i].header("Authorization"), "");
    }
    EXPECT_EQ(received.back().body, "again");
}

// The filler, 307200 bytes, is larger than the 64 KiB buffer it is sent from, so the answer has to
// be put together from several pieces. The count leaves out the 5 bytes of "head:".
TEST(LoopbackService, SendsFillerAfterTheBodyAndCountsIt) {
    LoopbackService service(Scheme::Http);
    service.answer("POST", "/large", {200, "head:", "text/plain", 300 * 1024});
    const auto answer = orvik_http::SystemHttpPost().post({service.base_url() + "/large", {}, "x"});
    ASSERT_TRUE(answer) << to_string(answer.error());
    EXPECT_EQ(answer->body, "head:" + std::string(300 * 1024, 'x'));
    EXPECT_EQ(service.filler_sent(), 300u * 1024);
}

TEST(LoopbackService, WaitsForRequestsSentFromAnotherThread) {
    LoopbackService service(Scheme::Http);
    service.answer("POST", "/count", {200, "ok"});
    // With a bound of zero the condition is tested without waiting: zero requests are enough for
    // the first call, and one is still missing for the second.
    EXPECT_TRUE(service.wait_for_requests(0, {}));
    EXPECT_FALSE(service.wait_for_requests(1, {}));

    // Only the sender writes this while it runs, and the test reads it after join(), so it needs
    // no lock.
    std::vector<long> statuses;
    std::thread sender([&] {
        orvik_http::SystemHttpPost http;
        for (int i = 0; i < 3; ++i) {
            const auto answer = http.post({service.base_url() + "/count", {}, std::to_string(i)});
            statuses.push_back(answer ? answer->status : -1);
        }
    });
    EXPECT_TRUE(service.wait_for_requests(3));
    // The wait ends once the third request is recorded, which can be before its answer is sent;
    // only after the join are all three statuses in.
    sender.join();
    EXPECT_EQ(statuses, (std::vector<long>{200, 200, 200}));
    const auto received = service.received();
    ASSERT_EQ(received.size(), 3u);
    // The sender waits for each answer before it posts again, so the record keeps the order 0, 1,
    // 2.
    for (std::size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ(received[i].body, std::to_string(i));
    // Waiting does not use requests up: the same three still satisfy a second call, and a fourth
    // never came.
    EXPECT_TRUE(service.wait_for_requests(3, {}));
    EXPECT_FALSE(service.wait_for_requests(4, {}));
}

}  // namespace
}  // namespace nyra_test_support
