#pragma once
// A validation service on 127.0.0.1 for the tests: the loopback service (HTTPS on Linux, plain
// HTTP on Windows), and a signature check the way the service side would make it: it composes
// the canonical string itself from the request as received. Its digests are the platform's
// (orvik_core/digest.hpp), whose results the digest tests pin to the published test vectors and
// the golden request to values from the openssl command line.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/loopback_service.hpp"
#include "orvik_core/digest.hpp"

namespace nyra_genuine::testing {

using nyra_test_support::LoopbackCertificate;
using nyra_test_support::TempFolder;

/// Base64 MD5 of the body, as the service computes it.
inline std::string service_md5(const std::string& body) {
    const auto digest = orvik_core::md5(body);
    return digest ? orvik_core::base64(*digest) : "md5 failed";
}

/// Base64 HMAC-SHA256 of `text` keyed with `key`, as the service computes it.
inline std::string service_hmac(const std::string& key, const std::string& text) {
    const auto mac = orvik_core::hmac_sha256(key, text);
    return mac ? orvik_core::base64(*mac) : "hmac failed";
}

/// One request as the service saw it, with its verdict on the signature.
struct Received {
    std::string path;
    std::string accept;
    std::string content_type;
    std::string date;
    std::string content_md5;
    std::string authorization;
    std::string body;
    std::string verdict;  // "ok" or why it was refused
};

/// The validation service: checks Content-MD5 and the signature like the real one and refuses
/// a bad request with 401; answers a good one with the chosen status and body.
class ValidationService {
  public:
    ValidationService(const LoopbackCertificate& certificate, std::string access_id,
                      std::string secret)
        : access_id_(std::move(access_id)), secret_(std::move(secret)), service_(certificate) {
        service_.on(
            "POST", R"(.*/api/v1/validation)",
            [this](const nyra_test_support::ServiceRequest& request) { return answer(request); });
    }

    bool running() const { return service_.running(); }
    std::string base_url(const std::string& prefix = {}) const {
        return service_.base_url() + prefix;
    }
    void answer_with(int status, std::string body, std::string content_type = "application/json") {
        std::lock_guard lock(mutex_);
        answer_ = {status, std::move(body), std::move(content_type)};
    }
    /// Answers a good request with what `responder` makes of it (nyra_test_support::echo_request:
    /// the request repeated) instead of the chosen answer.
    void answer_by(nyra_test_support::LoopbackService::Responder responder) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }
    /// Every request the service received (to any path), with its verdict.
    std::vector<Received> received() const {
        std::vector<Received> out;
        for (const auto& request : service_.received()) out.push_back(judged(request));
        return out;
    }

  private:
    Received judged(const nyra_test_support::ServiceRequest& request) const {
        Received r{request.path,
                   request.header("Accept"),
                   request.header("Content-Type"),
                   request.header("Date"),
                   request.header("Content-MD5"),
                   request.header("Authorization"),
                   request.body,
                   {}};
        r.verdict = check(r);
        return r;
    }

    std::string check(const Received& r) const {
        if (service_md5(r.body) != r.content_md5) return "Content-MD5 mismatch";
        const std::string prefix = "APIAuth-HMAC-SHA256 " + access_id_ + ":";
        if (r.authorization.rfind(prefix, 0) != 0) return "unknown access id";
        const std::string canonical =
            "POST," + r.content_type + "," + r.content_md5 + "," + r.path + "," + r.date;
        if (r.authorization.substr(prefix.size()) != service_hmac(secret_, canonical))
            return "signature mismatch";
        return "ok";
    }

    nyra_test_support::ServiceAnswer answer(
        const nyra_test_support::ServiceRequest& request) const {
        const auto verdict = judged(request).verdict;
        if (verdict != "ok") return {401, R"({"error":")" + verdict + R"("})"};
        std::lock_guard lock(mutex_);
        return responder_ ? responder_(request) : answer_;
    }

    std::string access_id_;
    std::string secret_;
    mutable std::mutex mutex_;
    nyra_test_support::ServiceAnswer answer_{200, R"({"valid":true})"};
    nyra_test_support::LoopbackService::Responder responder_;
    // Last, so that it stops before the state its answers read goes away.
    nyra_test_support::LoopbackService service_;
};

using nyra_test_support::LoopbackPort;

}  // namespace nyra_genuine::testing
