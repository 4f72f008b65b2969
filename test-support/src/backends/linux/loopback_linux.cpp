#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "nyra_test_support/loopback.hpp"

namespace nyra_test_support {

struct LoopbackPort::Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

LoopbackPort::LoopbackPort(Mode mode) : socket_(std::make_unique<Socket>()) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Handed over before any check, so the descriptor is closed whichever step fails.
    socket_->fd = fd;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still zero, so bind lets the kernel choose a free one and
    // getsockname, which must follow it, reads the number back. In Refuse mode listen is skipped:
    // the number stays taken, but connections to it are refused.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        (mode == Mode::Refuse || ::listen(fd, 4) == 0) &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

LoopbackPort::~LoopbackPort() = default;

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};

// Issuer and subject are the same certificate, as it signs itself. The "hash" value is computed
// from the public key, so the key must be set before this is called.
bool add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed either way.
    X509_EXTENSION_free(ext);
    return added;
}

}  // namespace

LoopbackCertificate::LoopbackCertificate() : folder_(std::make_unique<TempFolder>("nyra-cert")) {
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, CertDeleter> cert(X509_new());
    if (!key || !cert) throw std::runtime_error("openssl: allocation");
    X509* c = cert.get();
    // The version field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    // Valid from 3600 seconds ago, so that a slightly late clock still accepts it, until 24 hours
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 24L * 3600);
    X509_set_pubkey(c, key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(c, name);
    if (!add_extension(c, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
        !add_extension(c, NID_basic_constraints, "critical,CA:TRUE") ||
        !add_extension(c, NID_key_usage, "critical,digitalSignature,keyCertSign") ||
        !add_extension(c, NID_subject_key_identifier, "hash"))
        throw std::runtime_error("openssl: extension");
    // Signing comes last because the signature covers every field set above.
    if (X509_sign(c, key.get(), EVP_sha256()) == 0) throw std::runtime_error("openssl: sign");

    if (folder_->path().empty())
        throw std::runtime_error("cannot make a folder for the certificate");
    cert_file_ = folder_->path() / "service.crt";
    key_file_ = folder_->path() / "service.key";
    FILE* cf = std::fopen(cert_file_.c_str(), "w");
    FILE* kf = std::fopen(key_file_.c_str(), "w");
    const bool written =
        cf != nullptr && kf != nullptr && PEM_write_X509(cf, c) == 1 &&
        PEM_write_PrivateKey(kf, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (cf != nullptr) std::fclose(cf);
    if (kf != nullptr) std::fclose(kf);
    if (!written) throw std::runtime_error("cannot write the certificate files");
}

LoopbackCertificate::~LoopbackCertificate() = default;

}  // namespace nyra_test_support
