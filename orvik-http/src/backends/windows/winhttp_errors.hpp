#pragma once
// How WinHTTP's errors read: as the transport failures of transfer.hpp, with the texts the Linux
// backend gives them, so a failure reads alike on both platforms. Kept apart from the calls, so
// that a table of recorded errors tests it, also those Wine cannot produce (certificate failures,
// proxy scripts).

#include <cstdint>
#include <string>

namespace orvik_http::detail {

/// The message of WinHTTP error `code` (from GetLastError() or an asynchronous result), for
/// every error but ERROR_WINHTTP_OPERATION_CANCELLED, which the caller decides about.
/// `secure_failure` holds the WINHTTP_CALLBACK_STATUS_FLAG_* bits a secure-failure notification
/// reported before the error (0 when none came): they tell a handshake that failed as such from
/// a certificate that is not trusted.
std::string winhttp_error_text(std::uint32_t code, std::uint32_t secure_failure = 0);

}  // namespace orvik_http::detail
