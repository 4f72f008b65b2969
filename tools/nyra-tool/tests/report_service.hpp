#pragma once
// A report service on plain HTTP loopback for the tests that run nyra-tool as a process (the
// settings allow plain HTTP for loopback addresses).

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace nyra_tool_tests {

/// The function key the tests configure.
inline constexpr const char* kKey = "Zq3vN8xRk2LpW7sYt4HjC6mBd9FgA1eUo5iKr0nXyTcVbQwMzPlOsDhJ";

// A report service on http://127.0.0.1:<port> that records the bodies it receives.
class PlainReportService {
  public:
    PlainReportService() {
        server_.Post("/api/reports", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            bodies_.push_back(req.body);
            res.status = status_;
            res.set_content(R"({"success":true,"report_id":"r-1","details":null})",
                            "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~PlainReportService() {
        server_.stop();
        thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void answer_with(int status) {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    std::vector<std::string> bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
    int status_ = 200;
};

}  // namespace nyra_tool_tests
