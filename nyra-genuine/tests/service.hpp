#pragma once
// A validation service on 127.0.0.1 for the tests: the loopback service over HTTPS, and a
// signature check written directly against OpenSSL, apart from the client's own code, the way
// the service side would check a request.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/loopback_service.hpp"

namespace nyra_genuine::testing {

using nyra_test_support::LoopbackCertificate;
using nyra_test_support::TempFolder;

// ---- service-side crypto: one-shot OpenSSL calls, none shared with the client ----

/// Base64 through a BIO chain (the client uses EVP_EncodeBlock).
inline std::string service_base64(const unsigned char* data, std::size_t size) {
    std::unique_ptr<BIO, decltype(&BIO_free_all)> chain(BIO_new(BIO_f_base64()), &BIO_free_all);
    BIO* sink = BIO_new(BIO_s_mem());
    BIO_push(chain.get(), sink);
    BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO_write(chain.get(), data, static_cast<int>(size));
    (void)BIO_flush(chain.get());
    char* text = nullptr;
    const long length = BIO_get_mem_data(sink, &text);
    return std::string(text, static_cast<std::size_t>(length));
}

/// Base64 MD5 through a fetched digest (the client uses EVP_Digest with EVP_md5()).
inline std::string service_md5(const std::string& body) {
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "MD5", nullptr),
                                                       &EVP_MD_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), body.data(), body.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return "md5 failed";
    return service_base64(digest, length);
}

/// Base64 HMAC-SHA256 through EVP_Q_mac (the client uses HMAC()).
inline std::string service_hmac(const std::string& key, const std::string& text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    char digest_name[] = "SHA256";
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, digest_name, nullptr, key.data(), key.size(),
                  reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, sizeof mac,
                  &length) == nullptr)
        return "hmac failed";
    return service_base64(mac, length);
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
