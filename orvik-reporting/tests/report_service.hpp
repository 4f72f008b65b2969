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

/// A self-signed certificate for 127.0.0.1 with its key, and the certificate as a PEM file.
class LoopbackCertificate {
  public:
    LoopbackCertificate() {
        key_ = EVP_EC_gen("P-256");
        cert_ = X509_new();
        if (key_ == nullptr || cert_ == nullptr) throw std::runtime_error("openssl: allocation");
        X509_set_version(cert_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 60L * 60 * 24);
        X509_set_pubkey(cert_, key_);
        X509_NAME* name = X509_get_subject_name(cert_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert_, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
        X509_EXTENSION* san =
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
        if (san == nullptr) throw std::runtime_error("openssl: subjectAltName");
        X509_add_ext(cert_, san, -1);
        X509_EXTENSION_free(san);
        if (X509_sign(cert_, key_, EVP_sha256()) == 0) throw std::runtime_error("openssl: sign");

        file_ = std::filesystem::temp_directory_path() /
                ("orvik_reporting_ca_" + std::to_string(::getpid()) + "_" +
                 std::to_string(counter()++) + ".pem");
        FILE* out = std::fopen(file_.c_str(), "w");
        if (out == nullptr) throw std::runtime_error("cannot write the certificate file");
        PEM_write_X509(out, cert_);
        std::fclose(out);
    }
    ~LoopbackCertificate() {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    LoopbackCertificate(const LoopbackCertificate&) = delete;
    LoopbackCertificate& operator=(const LoopbackCertificate&) = delete;

    X509* cert() const { return cert_; }
    EVP_PKEY* key() const { return key_; }
    std::string ca_file() const { return file_.string(); }

  private:
    static std::atomic<int>& counter() {
        static std::atomic<int> c{0};
        return c;
    }
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    std::filesystem::path file_;
};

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

/// A loopback port that refuses connections: bound but not listening, held while alive.
class ClosedPort {
  public:
    ClosedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace orvik_reporting::testing
