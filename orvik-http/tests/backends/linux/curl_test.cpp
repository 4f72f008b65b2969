// The libcurl backend's own rules: the failure texts the Windows backend gives are libcurl's own
// for the same failures, and a proxy named by the environment never sees loopback traffic.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/loopback_service.hpp"
#include "nyra_test_support/portable.hpp"
#include "orvik_http/http.hpp"
#include "transfer.hpp"

namespace orvik_http {
namespace {

using detail::Failure;

// Pairs each Failure with the libcurl code for the same fault. The expected text comes from the
// libcurl in use, so a release that rewords a message fails here.
TEST(CurlFailureTexts, AreTheOnesTheWindowsBackendGives) {
    struct Case {
        Failure failure;
        CURLcode code;
    };
    // Listed by hand: a new Failure goes unchecked until it gets a row.
    const Case cases[] = {
        {Failure::UnsupportedProtocol, CURLE_UNSUPPORTED_PROTOCOL},
        {Failure::MalformedUrl, CURLE_URL_MALFORMAT},
        {Failure::CannotResolveProxy, CURLE_COULDNT_RESOLVE_PROXY},
        {Failure::CannotResolveHost, CURLE_COULDNT_RESOLVE_HOST},
        {Failure::CannotConnect, CURLE_COULDNT_CONNECT},
        {Failure::WeirdReply, CURLE_WEIRD_SERVER_REPLY},
        {Failure::TimedOut, CURLE_OPERATION_TIMEDOUT},
        {Failure::TlsConnect, CURLE_SSL_CONNECT_ERROR},
        {Failure::NothingReceived, CURLE_GOT_NOTHING},
        {Failure::SendFailed, CURLE_SEND_ERROR},
        {Failure::ReceiveFailed, CURLE_RECV_ERROR},
        {Failure::PeerCertificate, CURLE_PEER_FAILED_VERIFICATION},
        {Failure::OutOfMemory, CURLE_OUT_OF_MEMORY},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::failure_text(c.failure), curl_easy_strerror(c.code)) << c.code;
}

// Nothing is meant to answer at the proxy's port, so a post sent through it would fail and a 201
// shows that the proxy was passed by.
TEST(CurlProxy, AProxyFromTheEnvironmentIsNotUsedForLoopback) {
    nyra_test_support::ClosedPort proxy;
    const auto proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    // libcurl reads http_proxy in lower case only; the https variable works in either case.
    nyra_test_support::ScopedEnv http_proxy("http_proxy", proxy_url);
    nyra_test_support::ScopedEnv https_proxy("HTTPS_PROXY", proxy_url);
    nyra_test_support::ScopedEnv no_proxy("no_proxy", std::nullopt);
    nyra_test_support::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    nyra_test_support::LoopbackService https;
    nyra_test_support::LoopbackService http(nyra_test_support::LoopbackService::Scheme::Http);
    // libcurl picks the proxy variable by the URL's scheme, so each of the two needs its own
    // service.
    for (auto* service : {&https, &http}) {
        SCOPED_TRACE(service->base_url());
        service->answer("POST", "/api/reports", {201, "stored", "text/plain"});
        const auto answer = SystemHttpPost({}, service->ca_file())
                                .post({service->base_url() + "/api/reports", {}, "{}"});
        // ASSERT leaves the test on an error, so the status below is read only from an answer that
        // exists.
        ASSERT_TRUE(answer) << to_string(answer.error());
        EXPECT_EQ(answer->status, 201);
    }
}

}  // namespace
}  // namespace orvik_http
