#pragma once
// Building and signing a validation request.
//
// The service authenticates a station by an HMAC over a canonical string:
//
//   POST,<content type>,<Content-MD5>,<request URI>,<Date>
//
// joined by ',' without spaces, where Content-MD5 is the Base64 (standard alphabet, padded) of
// the MD5 digest of the exact body bytes, the request URI is the path of the request URL and
// Date is the request's "Date" header. The signature is the Base64 of HMAC-SHA256 keyed with
// the signing secret over the canonical string's bytes, sent as
//
//   Authorization: APIAuth-HMAC-SHA256 <access id>:<signature>
//
// Because Content-MD5 is part of the signed text, changing one byte of the body after signing
// breaks the signature.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvik_http/http.hpp"

namespace nyra_genuine::quask {

inline constexpr std::string_view kValidationPath = "/api/v1/validation";
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kAuthorizationScheme = "APIAuth-HMAC-SHA256";

using UtcTime = std::chrono::system_clock::time_point;
/// Where the request's Date comes from; tests fix it.
using UtcClock = std::function<UtcTime()>;

/// The system's wall clock.
UtcClock system_utc_clock();

/// What a station signs with. Neither member is ever logged or put in an error text.
struct Credentials {
    std::string access_id;  // sent in clear in the Authorization header
    std::string secret;     // the HMAC key, used byte for byte
};

/// "Sun, 13 Dec 2026 22:55:52 GMT": English weekday and month names whatever the process
/// locale, two-digit day, four-digit year, 24-hour time; fractions of a second are dropped.
std::string http_date(UtcTime time);

/// Base64 of the MD5 digest of `body`; nullopt only when the platform's crypto library refuses
/// MD5.
std::optional<std::string> content_md5(std::string_view body);

/// The path of `url` as the request carries it ("/api/v1/validation" for
/// "https://host:8443/api/v1/validation"): without query and fragment, "." and ".." segments
/// resolved, percent escapes left as written. "/" when the URL has no path or is not an http or
/// https URL with a host (a valid port, no blanks or control characters).
std::string request_uri(std::string_view url);

/// The five parts joined by ','; the method is upper-cased.
std::string canonical_string(std::string_view method, std::string_view content_type,
                             std::string_view content_md5, std::string_view request_uri,
                             std::string_view date);

/// Base64 of HMAC-SHA256 over `canonical` keyed with `secret`; nullopt only when the platform's
/// crypto library fails.
std::optional<std::string> hmac_signature(std::string_view canonical, std::string_view secret);

/// Why a request could not be signed: the crypto library failed on a digest.
enum class SigningError { BodyDigest, Signature };
/// "cannot compute the body's MD5 digest", "cannot compute the request signature".
std::string_view to_string(SigningError e);
/// The enumerator's name, for example "BodyDigest".
std::string_view debug(SigningError e);

/// The complete request: URL = base_url + "/api/v1/validation", headers "Accept",
/// "Content-Type", "Date", "Content-MD5" and "Authorization" in that order, and `body`.
/// Fails only when a digest cannot be computed.
std::expected<orvik_http::HttpRequest, SigningError> signed_request(std::string_view base_url,
                                                                    std::string body,
                                                                    const Credentials& credentials,
                                                                    UtcTime now);

}  // namespace nyra_genuine::quask
