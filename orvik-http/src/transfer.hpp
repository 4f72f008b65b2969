#pragma once
// What both platform backends of SystemHttpPost share: where the answer's bytes go, and the names
// of the transport failures. The texts are the ones libcurl gives these failures: the Linux
// backend passes libcurl's own text on, the Windows backend maps WinHTTP's errors to these, so
// logs and reports name a failure alike on both platforms.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvik_http::detail {

enum class Failure {
    UnsupportedProtocol,
    MalformedUrl,
    CannotResolveProxy,
    CannotResolveHost,
    CannotConnect,
    WeirdReply,
    TimedOut,
    TlsConnect,
    NothingReceived,
    SendFailed,
    ReceiveFailed,
    PeerCertificate,
    OutOfMemory,
};

/// "Couldn't connect to server", ...
std::string_view failure_text(Failure f);

/// "answer larger than <max_bytes> bytes"
std::string answer_too_large(std::size_t max_bytes);

/// Keeps an answer up to `max_bytes`. The first piece that would go past the cap marks the
/// answer too large and is not kept: the transfer is to stop then, and its answer is dropped,
/// never handed on cut short.
class AnswerSink {
  public:
    AnswerSink(std::string& body, std::size_t max_bytes) : body_(body), max_bytes_(max_bytes) {}
    /// Keeps `bytes`; false (and too_large()) when they would go past the cap.
    bool take(std::string_view bytes);
    bool too_large() const { return too_large_; }

  private:
    std::string& body_;
    std::size_t max_bytes_;
    bool too_large_ = false;
};

}  // namespace orvik_http::detail
