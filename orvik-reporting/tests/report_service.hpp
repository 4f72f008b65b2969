#pragma once
// A report service on https://127.0.0.1:<port> for the tests: a certificate generated at run
// time (trusted through the client's ca_file), and a handler that records every POST to
// /api/reports and answers with a chosen status and body.

#include <arpa/inet.h>
#include <httplib.h>

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#include "nyra_test_support/loopback.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvik_reporting::testing {

using nyra_test_support::ClosedPort;
using nyra_test_support::LoopbackCertificate;

struct ReceivedReport {
    std::string path;
    std::string accept;
    std::string content_type;
    std::string function_key;
    std::string body;
};

class ReportService {
  public:
    ReportService() : server_(certificate_.cert(), certificate_.key()) {
        server_.Post(kPath, [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            received_.push_back({request.path, request.get_header_value("Accept"),
                                 request.get_header_value("Content-Type"),
                                 request.get_header_value("x-functions-key"), request.body});
            response.status = status_;
            response.set_content(answer_, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            ended_ = true;
        });
        while (!server_.is_running() && !ended_) std::this_thread::yield();
    }
    ~ReportService() {
        server_.stop();
        thread_.join();
    }
    ReportService(const ReportService&) = delete;
    ReportService& operator=(const ReportService&) = delete;

    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string ca_file() const { return certificate_.ca_file(); }
    void answer_with(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        answer_ = std::move(body);
    }
    std::vector<ReceivedReport> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    static constexpr const char* kPath = "/api/reports";
    LoopbackCertificate certificate_;
    httplib::SSLServer server_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
    int port_ = -1;
    mutable std::mutex mutex_;
    std::vector<ReceivedReport> received_;
    int status_ = 200;
    std::string answer_ = R"({"success":true,"report_id":"r-1","details":"stored"})";
};

}  // namespace orvik_reporting::testing
