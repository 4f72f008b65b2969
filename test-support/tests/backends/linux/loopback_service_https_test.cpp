// HTTPS with the loopback certificate, which only the Linux build's test services speak: a
// client reaches a service only when it trusts the certificate the service presents.

#include <gtest/gtest.h>

#include <string>

#include "nyra_test_support/loopback_service.hpp"
#include "orvik_http/http.hpp"

namespace nyra_test_support {
namespace {

using Scheme = LoopbackService::Scheme;

// Each case pairs a service with the CA file its client is given, and checks both ends: what the
// client got and whether the service saw a request.
TEST(LoopbackService, HttpsOnlyForClientsThatTrustItsCertificate) {
    LoopbackCertificate shared;
    LoopbackService own;
    LoopbackService first(shared), second(shared);
    LoopbackService plain(Scheme::Http);
    for (auto* s : {&own, &first, &second, &plain}) s->answer("POST", "/", {204, {}});

    EXPECT_NE(own.ca_file(), shared.ca_file());
    EXPECT_EQ(first.ca_file(), shared.ca_file());
    EXPECT_EQ(plain.ca_file(), "");
    const struct {
        const char* name;
        // A reference, not a copy: the expected scheme is found by comparing its address with that
        // of `plain`.
        const LoopbackService& service;
        std::string ca_file;
        bool answered;
    } cases[] = {
        {"own certificate", own, own.ca_file(), true},
        {"shared certificate", first, shared.ca_file(), true},
        {"shared certificate, second service", second, shared.ca_file(), true},
        {"another certificate", own, shared.ca_file(), false},
        {"system certificates", first, "", false},
        {"plain HTTP", plain, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.service.running());
        EXPECT_EQ(c.service.base_url(), std::string(&c.service == &plain ? "http" : "https") +
                                            "://127.0.0.1:" + std::to_string(c.service.port()));
        // Services are used by more than one case (`own` by the first and the fourth), so only the
        // growth of the record counts.
        const auto before = c.service.received().size();
        const auto answer =
            orvik_http::SystemHttpPost({}, c.ca_file).post({c.service.base_url() + "/", {}, "x"});
        EXPECT_EQ(answer.has_value(), c.answered);
        if (answer) {
            EXPECT_EQ(answer->status, 204);
        }
        // A client that rejects the certificate gives up during the TLS handshake, before it sends
        // any HTTP request, so nothing is recorded.
        EXPECT_EQ(c.service.received().size(), before + (c.answered ? 1 : 0));
    }
}

}  // namespace
}  // namespace nyra_test_support
