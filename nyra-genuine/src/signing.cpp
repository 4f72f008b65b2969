#include "nyra_genuine/signing.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <climits>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "orvik_core/kind_table.hpp"

namespace nyra_genuine::quask {
namespace {

// Fixed English names: the Date header must not follow the process locale.
constexpr std::array<std::string_view, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string base64(const unsigned char* data, std::size_t size) {
    // EVP_EncodeBlock writes the standard alphabet with padding, no line breaks, plus a NUL.
    std::string buffer(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buffer.data()), data,
                                        static_cast<int>(size));
    buffer.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return buffer;
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

UtcClock system_utc_clock() {
    return [] { return std::chrono::system_clock::now(); };
}

std::string http_date(UtcTime time) {
    using namespace std::chrono;
    const auto second = floor<seconds>(time);
    const auto day = floor<days>(second);
    const year_month_day date{day};
    const hh_mm_ss clock{second - day};
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT",
                       kWeekdays[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                       kMonths[static_cast<unsigned>(date.month()) - 1],
                       static_cast<int>(date.year()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

std::optional<std::string> content_md5(std::string_view body) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(body.data(), body.size(), digest.data(), &length, EVP_md5(), nullptr) != 1)
        return std::nullopt;
    return base64(digest.data(), length);
}

std::string request_uri(std::string_view url) {
    const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return "/";
    const std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return "/";
    char* path = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK || path == nullptr)
        return "/";
    std::string out(path);
    curl_free(path);
    return out.empty() ? "/" : out;
}

std::string canonical_string(std::string_view method, std::string_view content_type,
                             std::string_view content_md5, std::string_view request_uri,
                             std::string_view date) {
    std::string upper(method);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return fmt::format("{},{},{},{},{}", upper, content_type, content_md5, request_uri, date);
}

std::optional<std::string> hmac_signature(std::string_view canonical, std::string_view secret) {
    if (secret.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(), mac.data(),
             &length) == nullptr)
        return std::nullopt;
    return base64(mac.data(), length);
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
    request.url = fmt::format("{}{}", base_url, kValidationPath);
    const auto md5 = content_md5(body);
    if (!md5) return std::unexpected(SigningError::BodyDigest);
    const auto date = http_date(now);
    const auto canonical =
        canonical_string("POST", kJsonContentType, *md5, request_uri(request.url), date);
    const auto signature = hmac_signature(canonical, credentials.secret);
    if (!signature) return std::unexpected(SigningError::Signature);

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
