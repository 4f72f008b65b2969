// The validation client over TLS: a service whose certificate the client does not trust is no
// service at all.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "nyra_genuine/quask.hpp"
#include "orvik_logger/logger.hpp"
#include "service.hpp"

namespace nyra_genuine::quask {
namespace {

TEST(ValidationOverTls, UntrustedCertificateIsInvalidWithTheTlsErrorLogged) {
    testing::LoopbackCertificate certificate;
    constexpr const char* kAccessId = "com.nyra.bench.station";
    const std::string secret(88, 's');
    testing::ValidationService service(certificate, kAccessId, secret);
    ASSERT_TRUE(service.running());

    orvik_logger::ScopedCapture capture;
    // The system's authorities only: the service's own certificate is not among them.
    Client client(ServiceConfig{service.base_url(), Credentials{kAccessId, secret}},
                  make_service_http(),
                  std::make_unique<FixedMacAddressLookup>(MacAddress{2, 0, 0, 0, 0, 1}),
                  [] { return UtcTime{std::chrono::seconds(1797202552)}; });
    const auto computer = client.computer_parameters();
    ASSERT_TRUE(computer);
    const auto result = client.validate({*computer, {hardware_id(500), ""}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ValidationError::Kind::InvalidNyra);
    EXPECT_TRUE(capture.contains(
        kLogTarget, orvik_logger::Level::Error,
        "Error validating nyra: SSL peer certificate or SSH remote key was not OK"));
    EXPECT_TRUE(service.received().empty());
}

}  // namespace
}  // namespace nyra_genuine::quask
