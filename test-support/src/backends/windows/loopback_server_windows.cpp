#include "loopback_server.hpp"

namespace nyra_test_support::detail {

// The Windows build has no TLS library for the test services (cpp-httplib is used without
// one): every service speaks plain HTTP, and clients reach it with their system trust unused.
LoopbackServer make_loopback_server(const LoopbackCertificate*) {
    return {std::make_unique<httplib::Server>(), "http", {}};
}

}  // namespace nyra_test_support::detail
