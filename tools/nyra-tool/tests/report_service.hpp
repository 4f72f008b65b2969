#pragma once
// A report service on plain HTTP loopback for the tests that run nyra-tool as a process (the
// settings allow plain HTTP for loopback addresses).

#include <string>
#include <vector>

#include "nyra_test_support/loopback_service.hpp"

namespace nyra_tool_tests {

/// The function key the tests configure.
inline constexpr const char* kKey = "Zq3vN8xRk2LpW7sYt4HjC6mBd9FgA1eUo5iKr0nXyTcVbQwMzPlOsDhJ";

// A report service on http://127.0.0.1:<port> that records the bodies it receives.
class PlainReportService {
  public:
    PlainReportService() { answer_with(200); }
    std::string base_url() const { return service_.base_url(); }
    void answer_with(int status) {
        service_.answer("POST", "/api/reports",
                        {status, R"({"success":true,"report_id":"r-1","details":null})"});
    }
    std::vector<std::string> bodies() const {
        std::vector<std::string> out;
        for (const auto& r : service_.received()) out.push_back(r.body);
        return out;
    }

  private:
    nyra_test_support::LoopbackService service_{nyra_test_support::LoopbackService::Scheme::Http};
};

}  // namespace nyra_tool_tests
