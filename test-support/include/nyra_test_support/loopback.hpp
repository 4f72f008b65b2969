#pragma once
// Test helpers shared by the suites that talk to loopback services: a temporary folder, a
// loopback port that refuses connections, and a self-signed certificate for 127.0.0.1 that a
// client trusts explicitly through its CA file.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace nyra_test_support {

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix = "nyra-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

/// A loopback port held while alive: Refuse binds without listening, so connections are
/// refused; Silent listens but never accepts, so a client waits until its time-out.
class LoopbackPort {
  public:
    enum class Mode { Refuse, Silent };
    explicit LoopbackPort(Mode mode) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            (mode == Mode::Refuse || ::listen(fd_, 4) == 0) &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~LoopbackPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;
    int port() const { return port_; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

/// A loopback port that refuses connections.
class ClosedPort : public LoopbackPort {
  public:
    ClosedPort() : LoopbackPort(Mode::Refuse) {}
};

/// A self-signed certificate for 127.0.0.1 and localhost with its key, made at run time and
/// also written as PEM files (certificate: the CA file a client trusts; key: for servers that
/// load files).
class LoopbackCertificate {
  public:
    LoopbackCertificate() : folder_("nyra-cert") {
        key_ = EVP_EC_gen("P-256");
        cert_ = X509_new();
        if (key_ == nullptr || cert_ == nullptr) throw std::runtime_error("openssl: allocation");
        X509_set_version(cert_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 24L * 3600);
        X509_set_pubkey(cert_, key_);
        X509_NAME* name = X509_get_subject_name(cert_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert_, name);
        if (!add_extension(NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
            !add_extension(NID_basic_constraints, "critical,CA:TRUE") ||
            !add_extension(NID_key_usage, "critical,digitalSignature,keyCertSign") ||
            !add_extension(NID_subject_key_identifier, "hash"))
            throw std::runtime_error("openssl: extension");
        if (X509_sign(cert_, key_, EVP_sha256()) == 0) throw std::runtime_error("openssl: sign");

        cert_file_ = folder_.path() / "service.crt";
        key_file_ = folder_.path() / "service.key";
        FILE* c = std::fopen(cert_file_.c_str(), "w");
        FILE* k = std::fopen(key_file_.c_str(), "w");
        const bool written =
            c != nullptr && k != nullptr && PEM_write_X509(c, cert_) == 1 &&
            PEM_write_PrivateKey(k, key_, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (c != nullptr) std::fclose(c);
        if (k != nullptr) std::fclose(k);
        if (!written) throw std::runtime_error("cannot write the certificate files");
    }
    ~LoopbackCertificate() {
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    LoopbackCertificate(const LoopbackCertificate&) = delete;
    LoopbackCertificate& operator=(const LoopbackCertificate&) = delete;

    X509* cert() const { return cert_; }
    EVP_PKEY* key() const { return key_; }
    /// The certificate as a PEM file: the CA file a client trusts.
    std::string ca_file() const { return cert_file_.string(); }
    const std::filesystem::path& cert_file() const { return cert_file_; }
    const std::filesystem::path& key_file() const { return key_file_; }

  private:
    bool add_extension(int nid, const char* value) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (ext == nullptr) return false;
        const bool added = X509_add_ext(cert_, ext, -1) == 1;
        X509_EXTENSION_free(ext);
        return added;
    }

    TempFolder folder_;
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    std::filesystem::path cert_file_;
    std::filesystem::path key_file_;
};

}  // namespace nyra_test_support
