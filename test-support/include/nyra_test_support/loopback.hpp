#pragma once
// Test helpers shared by the suites that talk to loopback services: a temporary folder, a
// loopback port that refuses connections or never answers, and a self-signed certificate for
// 127.0.0.1 that a client trusts explicitly through its CA file.
//
// The sockets and the certificate are made by the platform's backend
// (src/backends/<platform>/). The Windows build has no TLS library for the test services: there
// the loopback services speak plain HTTP and LoopbackCertificate holds no certificate (its
// ca_file() is empty, which a client takes for "the system's authorities").

#include <filesystem>
#include <memory>
#include <string>

namespace nyra_test_support {

/// A fresh folder under the system's temporary folder, removed with everything in it. Its name
/// is `prefix` followed by '-' and random letters and digits. path() is empty when no folder
/// could be made.
class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix = "nyra-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

/// A loopback port held while alive: Refuse binds without listening, so connections are
/// refused; Silent listens but never accepts, so a client's connection is made (by the system,
/// in the listening queue) and then nothing ever answers: a client waits until its time-out,
/// also in a TLS handshake.
class LoopbackPort {
  public:
    enum class Mode { Refuse, Silent };
    explicit LoopbackPort(Mode mode);
    ~LoopbackPort();
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;
    /// 0 when the port could not be set up.
    int port() const { return port_; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

  private:
    struct Socket;
    std::unique_ptr<Socket> socket_;
    int port_ = 0;
};

/// A loopback port that refuses connections.
class ClosedPort : public LoopbackPort {
  public:
    ClosedPort() : LoopbackPort(Mode::Refuse) {}
};

/// A self-signed certificate for 127.0.0.1 and localhost with its key, made at run time and
/// written as PEM files (certificate: the CA file a client trusts; key: for the servers). On
/// Windows there is none: every path is empty.
class LoopbackCertificate {
  public:
    /// Throws std::runtime_error when the certificate cannot be made or written.
    LoopbackCertificate();
    ~LoopbackCertificate();
    LoopbackCertificate(const LoopbackCertificate&) = delete;
    LoopbackCertificate& operator=(const LoopbackCertificate&) = delete;

    /// The certificate as a PEM file: the CA file a client trusts.
    std::string ca_file() const { return cert_file_.string(); }
    const std::filesystem::path& cert_file() const { return cert_file_; }
    const std::filesystem::path& key_file() const { return key_file_; }

  private:
    std::unique_ptr<TempFolder> folder_;
    std::filesystem::path cert_file_;
    std::filesystem::path key_file_;
};

}  // namespace nyra_test_support
