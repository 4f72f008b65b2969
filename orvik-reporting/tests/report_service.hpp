#pragma once
// A report service on https://127.0.0.1:<port> for the tests: the loopback service with its
// own certificate (trusted through the client's ca_file), answering every POST to /api/reports
// with a chosen status and body.

#include <string>
#include <utility>
#include <vector>

#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/loopback_service.hpp"

namespace orvik_reporting::testing {

using nyra_test_support::ClosedPort;

struct ReceivedReport {
    std::string path;
    std::string accept;
    std::string content_type;
    std::string function_key;
    std::string idempotency_key;
    std::string body;
};

class ReportService {
  public:
    ReportService() {
        answer_with(200, R"({"success":true,"report_id":"r-1","details":"stored"})");
    }

    std::string base_url() const { return service_.base_url(); }
    std::string ca_file() const { return service_.ca_file(); }
    void answer_with(int status, std::string body) {
        service_.answer("POST", "/api/reports", {status, std::move(body)});
    }
    /// Chooses each answer (runs on the service's threads; nyra_test_support::echo_request:
    /// the request repeated).
    void respond_with(nyra_test_support::LoopbackService::Responder responder) {
        service_.on("POST", "/api/reports", std::move(responder));
    }
    /// Every request the service received (to any path).
    std::vector<ReceivedReport> received() const {
        std::vector<ReceivedReport> out;
        for (const auto& r : service_.received())
            out.push_back({r.path, r.header("Accept"), r.header("Content-Type"),
                           r.header("x-functions-key"), r.header("Idempotency-Key"), r.body});
        return out;
    }

  private:
    nyra_test_support::LoopbackService service_;
};

}  // namespace orvik_reporting::testing
