#pragma once
// The one HTTP call the crash reporter makes: a blocking POST. Behind an interface so that a
// test can stand in for the network; SystemHttpPost is the real one. Used by the crash reporter,
// the report upload and the device-validation client.

#include <chrono>
#include <cstddef>
#include <expected>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace orvik_http {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Requested stop: the request is abandoned promptly (an HttpError "cancelled"), also
    /// while it waits for the answer.
    std::stop_token stop{};
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

/// A transport failure (no HTTP answer). The message never contains request headers.
struct HttpError {
    std::string message;

    friend bool operator==(const HttpError&, const HttpError&) = default;
};
/// The message of a request abandoned because its stop was requested.
inline constexpr const char* kCancelled = "cancelled";
/// The message of every request of a Windows client given a CA file.
inline constexpr const char* kCaFileUnsupported =
    "a CA file cannot be used on Windows: add the authority to the system's certificate store";

/// The failure's message, for example "Couldn't connect to server".
std::string to_string(const HttpError& e);
/// HttpError("Couldn't connect to server").
std::string debug(const HttpError& e);

class HttpPost {
  public:
    virtual ~HttpPost() = default;
    /// Sends `request` and waits for the answer. Must be callable from any thread.
    virtual std::expected<HttpResponse, HttpError> post(const HttpRequest& request) = 0;
};

/// The platform's HTTP client (libcurl on Linux, WinHTTP on Windows): certificate checks on, no
/// redirects (a 3xx answer is the answer), the system's proxy settings (the proxy variables of
/// the environment on Linux; on Windows WinHTTP's automatic proxy where the system has it, else
/// WinHTTP's configured proxy), never a proxy for loopback hosts. Blocks at most `total`
/// (connect at most `connect`, which covers resolving the name, the connection and the TLS
/// handshake); a requested stop ends it within about a second. Transport failures carry the
/// same texts on both platforms ("Couldn't connect to server", "Timeout was reached", ...).
/// Keeps at most `max_answer_bytes` of an answer: a longer one stops the transfer at once and
/// fails with HttpError("answer larger than N bytes"), never a cut answer.
///
/// `ca_file`, a PEM file of the authorities to trust instead of the system's, is for Linux,
/// where tests and stations may name one. Windows checks certificates against its certificate
/// store only: there a client made with a non-empty `ca_file` fails every request with
/// HttpError(kCaFileUnsupported) before sending anything, rather than trust another set of
/// authorities than the one it was told to.
class SystemHttpPost final : public HttpPost {
  public:
    struct Timeouts {
        std::chrono::milliseconds connect{5000};
        std::chrono::milliseconds total{10000};
    };
    /// The services answer small JSON documents.
    static constexpr std::size_t kDefaultMaxAnswerBytes = 1024 * 1024;

    SystemHttpPost() : SystemHttpPost(Timeouts{}) {}
    explicit SystemHttpPost(Timeouts timeouts, std::string ca_file = {},
                            std::size_t max_answer_bytes = kDefaultMaxAnswerBytes);
    std::expected<HttpResponse, HttpError> post(const HttpRequest& request) override;

  private:
    Timeouts timeouts_;
    std::string ca_file_;  // empty: the system's trusted certificates
    std::size_t max_answer_bytes_;
};

}  // namespace orvik_http
