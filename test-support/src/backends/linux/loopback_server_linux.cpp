/*
 * Picks the server for a test service: plain HTTP without a certificate, otherwise TLS with the
 * certificate's files, returned with its URL scheme and CA file.
 */
#include "loopback_server.hpp"

namespace nyra_test_support::detail {

LoopbackServer make_loopback_server(const LoopbackCertificate* certificate) {
    if (certificate == nullptr) return {std::make_unique<httplib::Server>(), "http", {}};
    return {std::make_unique<httplib::SSLServer>(certificate->cert_file().c_str(),
                                                 certificate->key_file().c_str()),
            "https", certificate->ca_file()};
}

}  // namespace nyra_test_support::detail
