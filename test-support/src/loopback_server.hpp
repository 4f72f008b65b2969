#pragma once
// The server behind a LoopbackService, made by the platform's backend: HTTPS where the build's
// test services have TLS (Linux), plain HTTP otherwise.

#include <httplib.h>

#include <memory>
#include <string>

#include "nyra_test_support/loopback.hpp"

namespace nyra_test_support::detail {

struct LoopbackServer {
    std::unique_ptr<httplib::Server> server;
    std::string scheme;   // "https" or "http"
    std::string ca_file;  // what a client trusts; empty for plain HTTP
};

/// HTTPS presenting `certificate` (which outlives the server), or plain HTTP for none. On a
/// platform without TLS for the test services, plain HTTP in both cases.
LoopbackServer make_loopback_server(const LoopbackCertificate* certificate);

}  // namespace nyra_test_support::detail
