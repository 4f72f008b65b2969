#include "winhttp_errors.hpp"

#include <windows.h>
// After windows.h:
#include <winhttp.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "transfer.hpp"

namespace orvik_http::detail {
namespace {

struct ErrorRow {
    DWORD code;
    Failure failure;
};

using F = Failure;
constexpr std::array kErrors{
    ErrorRow{ERROR_WINHTTP_UNRECOGNIZED_SCHEME, F::UnsupportedProtocol},
    ErrorRow{ERROR_WINHTTP_INVALID_URL, F::MalformedUrl},
    ErrorRow{ERROR_WINHTTP_NAME_NOT_RESOLVED, F::CannotResolveHost},
    // The proxy script could not be found, fetched or run.
    ErrorRow{ERROR_WINHTTP_AUTODETECTION_FAILED, F::CannotResolveProxy},
    ErrorRow{ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, F::CannotResolveProxy},
    ErrorRow{ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT, F::CannotResolveProxy},
    ErrorRow{ERROR_WINHTTP_SCRIPT_EXECUTION_ERROR, F::CannotResolveProxy},
    ErrorRow{ERROR_WINHTTP_UNHANDLED_SCRIPT_TYPE, F::CannotResolveProxy},
    ErrorRow{ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR, F::CannotResolveProxy},
    ErrorRow{ERROR_WINHTTP_CANNOT_CONNECT, F::CannotConnect},
    ErrorRow{ERROR_WINHTTP_TIMEOUT, F::TimedOut},
    ErrorRow{ERROR_WINHTTP_INVALID_SERVER_RESPONSE, F::WeirdReply},
    ErrorRow{ERROR_WINHTTP_HEADER_COUNT_EXCEEDED, F::WeirdReply},
    ErrorRow{ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, F::WeirdReply},
    ErrorRow{ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW, F::WeirdReply},
    ErrorRow{ERROR_WINHTTP_HTTP_PROTOCOL_MISMATCH, F::WeirdReply},
    // The connection was reset or closed before the whole answer came.
    ErrorRow{ERROR_WINHTTP_CONNECTION_ERROR, F::ReceiveFailed},
    // The handshake failed as such (no common protocol or cipher, a broken TLS record) ...
    ErrorRow{ERROR_WINHTTP_SECURE_CHANNEL_ERROR, F::TlsConnect},
    // ... or the server's certificate is not trusted for this host.
    ErrorRow{ERROR_WINHTTP_SECURE_FAILURE, F::PeerCertificate},
    ErrorRow{ERROR_WINHTTP_SECURE_INVALID_CA, F::PeerCertificate},
    ErrorRow{ERROR_WINHTTP_SECURE_CERT_CN_INVALID, F::PeerCertificate},
    ErrorRow{ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, F::PeerCertificate},
    ErrorRow{ERROR_WINHTTP_SECURE_CERT_REVOKED, F::PeerCertificate},
    ErrorRow{ERROR_WINHTTP_SECURE_CERT_REV_FAILED, F::PeerCertificate},
    ErrorRow{ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, F::PeerCertificate},
    ErrorRow{ERROR_WINHTTP_SECURE_INVALID_CERT, F::PeerCertificate},
    ErrorRow{ERROR_WINHTTP_SECURE_FAILURE_PROXY, F::PeerCertificate},
    ErrorRow{ERROR_NOT_ENOUGH_MEMORY, F::OutOfMemory},
    ErrorRow{ERROR_OUTOFMEMORY, F::OutOfMemory},
};

// WinHTTP's own errors are numbered from WINHTTP_ERROR_BASE; the header's WINHTTP_ERROR_LAST lags
// behind the newest ones.
constexpr DWORD kWinHttpErrorEnd = WINHTTP_ERROR_BASE + 200;

}  // namespace

std::string winhttp_error_text(std::uint32_t code, std::uint32_t secure_failure) {
    // A secure failure that only the channel reported: no certificate was judged.
    if (code == ERROR_WINHTTP_SECURE_FAILURE &&
        secure_failure == WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR)
        return std::string(failure_text(F::TlsConnect));
    const auto row = std::ranges::find(kErrors, code, &ErrorRow::code);
    if (row != kErrors.end()) return std::string(failure_text(row->failure));
    // No counterpart on Linux: the number, which Microsoft's documentation explains.
    if (code >= WINHTTP_ERROR_BASE && code < kWinHttpErrorEnd)
        return fmt::format("HTTP transfer failed (WinHTTP error {})", code);
    return fmt::format("HTTP transfer failed (system error {})", code);
}

}  // namespace orvik_http::detail
