// The WinHTTP backend's own rules: how WinHTTP's errors read (recorded error numbers, most of
// which Wine cannot produce: certificate failures, proxy scripts, a broken handshake), and a CA
// file, which Windows does not use, refused before anything is sent.

#include <gtest/gtest.h>

#include <cstdint>

#include "backends/windows/winhttp_errors.hpp"
#include "nyra_test_support/loopback_service.hpp"
#include "orvik_http/http.hpp"

namespace orvik_http {
namespace {

TEST(WinHttpErrors, ReadAsTheLinuxClientNamesTheSameFailure) {
    // Security-failure flags of a WINHTTP_CALLBACK_STATUS_SECURE_FAILURE notification.
    constexpr std::uint32_t kChannelError = 0x80000000;
    constexpr std::uint32_t kInvalidCa = 0x00000008;
    constexpr std::uint32_t kCnInvalid = 0x00000010;
    struct Case {
        std::uint32_t code;
        std::uint32_t secure_failure;
        const char* text;
    };
    const Case cases[] = {
        {12029, 0, "Couldn't connect to server"},  // ERROR_WINHTTP_CANNOT_CONNECT
        {12002, 0, "Timeout was reached"},
        {12007, 0, "Couldn't resolve host name"},
        {12006, 0, "Unsupported protocol"},
        {12005, 0, "URL using bad/illegal format or missing URL"},
        {12152, 0, "Weird server reply"},  // ERROR_WINHTTP_INVALID_SERVER_RESPONSE
        {12030, 0, "Failure when receiving data from the peer"},  // connection reset
        {12180, 0, "Couldn't resolve proxy name"},                // proxy auto-detection failed
        {12167, 0, "Couldn't resolve proxy name"},                // proxy script not downloadable
        {12175, kInvalidCa, "SSL peer certificate or SSH remote key was not OK"},
        {12175, kInvalidCa | kCnInvalid, "SSL peer certificate or SSH remote key was not OK"},
        {12175, kChannelError | kInvalidCa, "SSL peer certificate or SSH remote key was not OK"},
        {12175, kChannelError, "SSL connect error"},  // no certificate was judged
        {12175, 0, "SSL peer certificate or SSH remote key was not OK"},
        {12045, 0, "SSL peer certificate or SSH remote key was not OK"},  // invalid CA
        {12038, 0, "SSL peer certificate or SSH remote key was not OK"},  // wrong host name
        {12037, 0, "SSL peer certificate or SSH remote key was not OK"},  // expired
        {12157, 0, "SSL connect error"},  // ERROR_WINHTTP_SECURE_CHANNEL_ERROR
        {8, 0, "Out of memory"},
        {12004, 0, "HTTP transfer failed (WinHTTP error 12004)"},  // internal error
        {87, 0, "HTTP transfer failed (system error 87)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::winhttp_error_text(c.code, c.secure_failure), c.text)
            << c.code << " with flags " << std::hex << c.secure_failure;
}

TEST(WinHttpCaFile, IsRefusedBeforeAnythingIsSent) {
    nyra_test_support::LoopbackService service(nyra_test_support::LoopbackService::Scheme::Http);
    service.answer("POST", "/api/reports", {201, "stored", "text/plain"});
    const auto url = service.base_url() + "/api/reports";

    const auto refused =
        SystemHttpPost({}, "C:\\certificates\\station-ca.pem").post({url, {}, "{}"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), HttpError{kCaFileUnsupported});
    EXPECT_TRUE(service.received().empty());

    const auto answered = SystemHttpPost({}, "").post({url, {}, "{}"});
    ASSERT_TRUE(answered) << to_string(answered.error());
    EXPECT_EQ(answered->status, 201);
}

}  // namespace
}  // namespace orvik_http
