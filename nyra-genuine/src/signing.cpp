/*
 * Builds the signed HTTP request that carries a validation body. signed_request hashes the body,
 * formats the date, joins these with the method, content type and path into one canonical string,
 * and signs that with HMAC-SHA256 under the secret. The service can check the signature only if it
 * rebuilds the same string, so each signed value must be the very one sent in the request. The URL
 * helpers exist for that reason: they work out the path as the HTTP client will send it. A digest
 * that can't be computed ends the work with a SigningError.
 */
#include "nyra_genuine/signing.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "orvik_core/digest.hpp"
#include "orvik_core/kind_table.hpp"

namespace nyra_genuine::quask {
namespace {

// Fixed English names: the Date header must not follow the process locale.
constexpr std::array<std::string_view, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
// January is at index 0, while chrono counts months from 1; http_date subtracts one.
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// lower must already be in lower case, since only text is converted. The cast is needed because
// tolower is undefined for negative char values.
bool equals_lower_case(std::string_view text, std::string_view lower) {
    return std::ranges::equal(text, lower, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

// The authority of a URL (between "//" and the path): [userinfo@]host[:port], where the host is
// a name, an IPv4 address or an IPv6 address in brackets, and the port, when written, a number
// up to 65535.
bool valid_authority(std::string_view authority) {
    // User information plays no part in the checks, so it is cut off up to the last '@'.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view port;
    if (authority.starts_with('[')) {
        // close == 1 is "[]", an empty host. After the bracket only a port may follow:
        // "[::1]:8080" leaves ":8080", while "[::1]x" is refused.
        const auto close = authority.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        port = authority.substr(close + 1);
        if (!port.empty() && !port.starts_with(':')) return false;
    } else {
        // The first colon ends the host, so an IPv6 address without brackets fails: "fe80::1"
        // leaves "::1" as its port, which is not a number.
        const auto colon = authority.find(':');
        if (colon == 0 || authority.empty()) return false;
        if (colon != std::string_view::npos) port = authority.substr(colon);
    }
    // No port and a bare colon, as in "host:", both count as valid; after this line port has at
    // least one character behind its colon.
    if (port.empty() || port == ":") return true;
    port.remove_prefix(1);
    unsigned value = 0;
    // from_chars stops quietly at the first character that is not a digit, so "80a" is caught only
    // by comparing end. A number too large for unsigned sets ec, and 65536 fails the range test.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    return ec == std::errc{} && end == port.data() + port.size() && value <= 65535 &&
           std::isdigit(static_cast<unsigned char>(port.front())) != 0;
}

// The path with its "." and ".." segments resolved, as an HTTP client sends it ("/a/../b/./c"
// is sent as "/b/c"); ".." above the root stays at the root.
std::string without_dot_segments(std::string_view path) {
    // Each round either consumes input or shortens it to "/", which the next round consumes, so
    // the loop ends. For "/a/../b", "/a" is copied, "/../" removes it again and leaves "/b", which
    // is then copied.
    std::string out;
    const auto drop_last_segment = [&out] {
        const auto slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!path.empty()) {
        if (path.starts_with("../")) {
            path.remove_prefix(3);
        } else if (path.starts_with("./") || path.starts_with("/./")) {
            // Two characters go in both cases: all of "./", but only "/." of "/./", whose last
            // slash must remain to start the next segment.
            path.remove_prefix(2);
        } else if (path == "/.") {
            path = "/";
        } else if (path.starts_with("/../")) {
            path.remove_prefix(3);
            drop_last_segment();
        } else if (path == "/..") {
            path = "/";
            drop_last_segment();
        } else if (path == "." || path == "..") {
            path = {};
        } else {
            // The search starts at 1 to pass over the segment's own leading slash; without that
            // the segment would be empty and the loop would never advance.
            const auto next = path.find('/', 1);
            const auto segment = path.substr(0, next);
            out += segment;
            path.remove_prefix(segment.size());
        }
    }
    return out;
}

}  // namespace

UtcClock system_utc_clock() {
    return [] { return std::chrono::system_clock::now(); };
}

std::string http_date(UtcTime time) {
    using namespace std::chrono;
    // floor, unlike a plain cast, rounds down before the epoch as well: half a second before it
    // becomes 23:59:59 of the previous day, not a negative time.
    const auto second = floor<seconds>(time);
    const auto day = floor<days>(second);
    const year_month_day date{day};
    const hh_mm_ss clock{second - day};
    // c_encoding gives Sunday as 0, which is the order of kWeekdays.
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT",
                       kWeekdays[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                       kMonths[static_cast<unsigned>(date.month()) - 1],
                       static_cast<int>(date.year()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

std::optional<std::string> content_md5(std::string_view body) {
    const auto digest = orvik_core::md5(body);
    if (!digest) return std::nullopt;
    return orvik_core::base64(*digest);
}

std::string request_uri(std::string_view url) {
    // Only a URL the station can send: http or https with a host. Blanks and control
    // characters have no place in one.
    if (std::ranges::any_of(url, [](char c) {
            // Where char is signed, bytes from 0x80 up would be negative and pass for control
            // characters without this cast.
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7F;
        }))
        return "/";
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return "/";
    const auto scheme = url.substr(0, scheme_end);
    if (!equals_lower_case(scheme, "https") && !equals_lower_case(scheme, "http")) return "/";
    auto rest = url.substr(scheme_end + 3);
    const auto authority_end = rest.find_first_of("/?#");
    if (!valid_authority(rest.substr(0, authority_end))) return "/";
    if (authority_end == std::string_view::npos) return "/";
    rest.remove_prefix(authority_end);
    const auto path = without_dot_segments(rest.substr(0, rest.find_first_of("?#")));
    return path.empty() ? "/" : path;
}

// The order of the fields and the bare commas between them are part of what is signed, so changing
// either changes every signature. Only ASCII letters of the method are raised, whatever the
// locale.
std::string canonical_string(std::string_view method, std::string_view content_type,
                             std::string_view content_md5, std::string_view request_uri,
                             std::string_view date) {
    std::string upper(method);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return fmt::format("{},{},{},{},{}", upper, content_type, content_md5, request_uri, date);
}

std::optional<std::string> hmac_signature(std::string_view canonical, std::string_view secret) {
    // hmac_sha256 takes the key first, this function takes it second. Both are string views, so a
    // swap would still compile.
    const auto mac = orvik_core::hmac_sha256(secret, canonical);
    if (!mac) return std::nullopt;
    return orvik_core::base64(*mac);
}

namespace {
constexpr std::array<orvik_core::KindText<SigningError>, 2> kSigningTexts{{
    {SigningError::BodyDigest, "BodyDigest", "cannot compute the body's MD5 digest"},
    {SigningError::Signature, "Signature", "cannot compute the request signature"},
}};
static_assert(orvik_core::covers(kSigningTexts, SigningError::Signature));
static_assert(orvik_core::texts_distinct(kSigningTexts));
}  // namespace

std::string_view to_string(SigningError e) {
    return orvik_core::row(kSigningTexts, e).text;
}

std::string_view debug(SigningError e) {
    return orvik_core::row(kSigningTexts, e).name;
}

std::expected<orvik_http::HttpRequest, SigningError> signed_request(std::string_view base_url,
                                                                    std::string body,
                                                                    const Credentials& credentials,
                                                                    UtcTime now) {
    orvik_http::HttpRequest request;
    // The two parts are joined as they stand, with no slash added or removed.
    request.url = fmt::format("{}{}", base_url, kValidationPath);
    // The digest must be taken before body is moved into the request below.
    const auto md5 = content_md5(body);
    if (!md5) return std::unexpected(SigningError::BodyDigest);
    const auto date = http_date(now);
    const auto canonical =
        canonical_string("POST", kJsonContentType, *md5, request_uri(request.url), date);
    const auto signature = hmac_signature(canonical, credentials.secret);
    if (!signature) return std::unexpected(SigningError::Signature);

    // Content-Type, Date and Content-MD5 repeat the values in the canonical string. Accept and the
    // access identifier are sent but not signed.
    request.headers = {
        {"Accept", std::string(kJsonContentType)},
        {"Content-Type", std::string(kJsonContentType)},
        {"Date", date},
        {"Content-MD5", *md5},
        {"Authorization",
         fmt::format("{} {}:{}", kAuthorizationScheme, credentials.access_id, *signature)},
    };
    request.body = std::move(body);
    return request;
}

}  // namespace nyra_genuine::quask
