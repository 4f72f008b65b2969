// A request is abandoned when its stop is requested from another thread: while it waits for an
// answer the service holds back, and while the TLS handshake goes unanswered. The client's
// time-outs are the long ones a station uses, so only the stop can end these requests early.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/loopback_service.hpp"
#include "orvik_http/http.hpp"

namespace orvik_http {
namespace {

using namespace std::chrono_literals;
using nyra_test_support::LoopbackPort;
using nyra_test_support::LoopbackService;
using Clock = std::chrono::steady_clock;

constexpr SystemHttpPost::Timeouts kStationTimeouts{10s, 30s};
// Far below the time-outs: a request that only ends by them counts as not cancelled.
constexpr auto kHangGuard = 5s;

TEST(Cancellation, StopRequestedFromAnotherThreadAbandonsTheRequest) {
    LoopbackService https;
    LoopbackService http(LoopbackService::Scheme::Http);
    for (auto* service : {&https, &http}) {
        ASSERT_TRUE(service->running());
        service->answer("POST", "/api/reports", {200, "stored", "text/plain"});
        service->hold_answers();
    }
    LoopbackPort silent(LoopbackPort::Mode::Silent);
    ASSERT_NE(silent.port(), 0);

    struct Case {
        const char* name;
        std::string url;
        std::string ca_file;
        // Returns once the request is under way.
        std::function<void()> wait_until_sent;
    };
    const Case cases[] = {
        {"https answer held back", https.base_url() + "/api/reports", https.ca_file(),
         [&] { ASSERT_TRUE(https.wait_for_requests(1)); }},
        {"http answer held back", http.base_url() + "/api/reports", "",
         [&] { ASSERT_TRUE(http.wait_for_requests(1)); }},
        // Nothing tells when the client is in the handshake: it has had a moment to get there.
        {"tls handshake unanswered", silent.base_url() + "/api/reports", https.ca_file(),
         [] { std::this_thread::sleep_for(300ms); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemHttpPost client(kStationTimeouts, c.ca_file);
        std::stop_source stop;
        HttpRequest request{c.url, {{"Content-Type", "application/json"}}, "{}", stop.get_token()};
        auto answer = std::async(std::launch::async, [&] { return client.post(request); });

        c.wait_until_sent();
        const auto requested = Clock::now();
        stop.request_stop();
        ASSERT_EQ(answer.wait_for(kHangGuard), std::future_status::ready)
            << "the request went on after its stop";
        const auto took = Clock::now() - requested;
        std::printf("[ cancelled ] %s: returned %.0f ms after the stop\n", c.name,
                    std::chrono::duration<double, std::milli>(took).count());

        const auto result = answer.get();
        ASSERT_FALSE(result.has_value()) << "status " << result->status;
        EXPECT_EQ(result.error(), HttpError{kCancelled});
    }
}

TEST(Cancellation, RequestStoppedBeforehandIsNotSentAndOneNeverStoppedIsAnswered) {
    LoopbackService service;
    ASSERT_TRUE(service.running());
    service.answer("POST", "/api/reports", {201, "stored", "text/plain"});
    SystemHttpPost client(kStationTimeouts, service.ca_file());
    const std::string url = service.base_url() + "/api/reports";

    std::stop_source stopped;
    stopped.request_stop();
    const auto refused = client.post({url, {}, "{}", stopped.get_token()});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), HttpError{kCancelled});
    EXPECT_TRUE(service.received().empty());

    // A stop that could be requested but is not leaves the exchange alone.
    std::stop_source live;
    const auto answered = client.post({url, {}, "{}", live.get_token()});
    ASSERT_TRUE(answered.has_value()) << to_string(answered.error());
    EXPECT_EQ(answered->status, 201);
    EXPECT_EQ(answered->body, "stored");
    EXPECT_EQ(service.received().size(), 1u);
}

}  // namespace
}  // namespace orvik_http
