/*
 * Pins each step that turns a body, credentials and a time into a signed request, and then the
 * whole request. The date text, the body digest and the URL path are tested alone first, then the
 * canonical string that joins them and the HMAC over it. The golden request fixes all inputs and
 * compares every header with known values. The last tests change one input at a time and expect
 * the signature to change with it. One test switches the process locale and relies on a guard to
 * put it back.
 */
#include "nyra_genuine/signing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace nyra_genuine::quask {
namespace {

using namespace std::chrono_literals;

// The sum has to convert to UtcTime without a cast, so that type must resolve at least
// milliseconds.
UtcTime at(std::int64_t unix_seconds, std::chrono::milliseconds extra = 0ms) {
    return UtcTime{std::chrono::seconds(unix_seconds)} + extra;
}

// Expected texts from `date -u -d @<seconds> '+%a, %d %b %Y %T GMT'` in the C locale.
struct DateCase {
    const char* name;
    std::int64_t unix_seconds;
    // A part of a second added to the time; it must not show in the text.
    std::chrono::milliseconds extra;
    const char* expected;
};
// Each row aims at one risk. With 999 ms added, 23:59:59 on the leap day must not round up to 1
// March. 2147483648 is 2 to the power of 31, one more than a signed 32-bit count of seconds can
// hold. The last row has a day, hour, minute and second below 10, each needing a leading zero.
const DateCase kDates[] = {
    {"epoch", 0, 0ms, "Thu, 01 Jan 1970 00:00:00 GMT"},
    {"documented_example", 1797202552, 0ms, "Sun, 13 Dec 2026 22:55:52 GMT"},
    {"leap_day_fraction_dropped", 1709251199, 999ms, "Thu, 29 Feb 2024 23:59:59 GMT"},
    {"century_saturday", 946684800, 0ms, "Sat, 01 Jan 2000 00:00:00 GMT"},
    {"past_32_bit_seconds", 2147483648, 0ms, "Tue, 19 Jan 2038 03:14:08 GMT"},
    {"single_digit_fields_padded", 1751706487, 0ms, "Sat, 05 Jul 2025 09:08:07 GMT"},
};

TEST(HttpDate, FormatsUtcWithEnglishNames) {
    for (const auto& c : kDates)
        EXPECT_EQ(http_date(at(c.unix_seconds, c.extra)), c.expected) << c.name;
}

// Restores the process locale (C and C++) when the test ends.
class LocaleGuard {
  public:
    // With a null name setlocale only reports the current locale. The text is copied because later
    // setlocale calls may overwrite the buffer it returns.
    LocaleGuard() : saved_(std::setlocale(LC_ALL, nullptr)) {}
    // Runs on every way out of the test, including the early returns of a failed ASSERT and of
    // GTEST_SKIP, so later tests do not inherit the German locale.
    ~LocaleGuard() { std::setlocale(LC_ALL, saved_.c_str()); }
    // A copy would set the locale a second time when it is destroyed.
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

  private:
    std::string saved_;
};

// An HTTP date has English names whatever the locale, so a formatter that followed the C locale
// would fail here.
TEST(HttpDate, StaysEnglishUnderAGermanLocale) {
    // Created before the first locale change, so that it saves the original one.
    LocaleGuard guard;
    const char* german = nullptr;
    // The names of glibc, then of the Windows C runtime.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252", "de-DE"})
        if (std::setlocale(LC_ALL, name) != nullptr) {
            // An unknown name makes setlocale return null and change nothing, so the first name
            // accepted is the locale that stays in force.
            german = name;
            break;
        }
    if (german == nullptr)
        GTEST_SKIP() << "no German locale installed (try: localedef -i de_DE -f UTF-8 "
                        "<dir>/de_DE.UTF-8 and LOCPATH=<dir>)";

    // The locale really is in force: the C library names a Sunday "So" (glibc) or "So."
    // (the Windows C runtime).
    std::tm sunday{};
    // The format %a reads only the weekday, where 0 is Sunday; the rest of the structure can stay
    // zero.
    sunday.tm_wday = 0;
    char weekday[16] = {};
    std::strftime(weekday, sizeof weekday, "%a", &sunday);
    // Without this check the test could pass under a locale that still uses English names. "Sun"
    // does not start with "So".
    ASSERT_TRUE(std::string_view(weekday).starts_with("So")) << german << ": " << weekday;

    for (const auto& c : kDates)
        EXPECT_EQ(http_date(at(c.unix_seconds, c.extra)), c.expected) << c.name;
}

// An MD5 digest has 16 bytes, which gives 24 Base64 characters ending in "==". The last body
// passes its length of 5, because a string built from the bare literal would end at the leading
// NUL and be empty.
TEST(ContentMd5, IsBase64OfTheBodyDigest) {
    // Values from `printf '%s' BODY | openssl dgst -md5 -binary | base64`.
    EXPECT_EQ(content_md5(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(content_md5("abc"), "kAFQmDzST7DWlj99KOF/cg==");
    // Every byte counts, a NUL and a line feed too (printf '\x00\xff\x10 \n').
    EXPECT_EQ(content_md5(std::string("\x00\xff\x10 \n", 5)), "1EfogiUT90siacz0LDzhRw==");
}

// The query and the fragment are left out, and a URL without a path gives "/". A URL that cannot
// be requested gives "/" as well, so that result does not show whether the URL was usable.
TEST(RequestUri, IsThePathOfTheUrl) {
    const struct {
        const char* url;
        const char* expected;
    } cases[] = {
        {"https://quask.example/api/v1/validation", "/api/v1/validation"},
        {"https://127.0.0.1:8443/api/v1/validation", "/api/v1/validation"},
        {"https://quask.example/tenant/api/v1/validation", "/tenant/api/v1/validation"},
        {"https://quask.example/api/v1/validation?x=1#frag", "/api/v1/validation"},
        {"https://quask.example", "/"},
        {"https://quask.example?x=1", "/"},
        {"HTTPS://QUASK.EXAMPLE/Tenant", "/Tenant"},
        {"http://u:p@127.0.0.1:/p", "/p"},
        {"https://[::1]:8443/p?q=/x", "/p"},
        // Sent the way HTTP clients send them: dot segments resolved, escapes and doubled
        // slashes kept.
        {"https://quask.example/a/../b/./c", "/b/c"},
        {"https://quask.example/../../x", "/x"},
        {"https://quask.example/a/..", "/"},
        {"https://quask.example/a/.", "/a/"},
        {"https://quask.example/a/%2e%2e/b//c", "/a/%2e%2e/b//c"},
        // Not URLs a request can go to.
        {"no scheme at all", "/"},
        {"", "/"},
        {"/api/v1/validation", "/"},
        {"//quask.example/p", "/"},
        {"https://", "/"},
        {"https://:8443/p", "/"},
        {"https://quask.example:99999/p", "/"},
        {"https://quask.example:84a3/p", "/"},
        {"https://[::1/p", "/"},
        {"https://quask.example/a b", "/"},
        {"https://quask.example/a\x7f", "/"},
        {"mailto://quask.example/p", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(request_uri(c.url), c.expected) << c.url;
}

// The parts are joined as they are: the comma inside the date is not escaped, and "MD5==" is not
// checked for being a digest. Only the method is changed.
TEST(CanonicalString, JoinsThePartsWithCommasAndUpperCasesTheMethod) {
    EXPECT_EQ(canonical_string("post", "application/json", "MD5==", "/p", "Thu, 01 Jan 1970"),
              "POST,application/json,MD5==,/p,Thu, 01 Jan 1970");
}

// Fixed inputs of the golden request.
constexpr const char* kSecret =
    "test-signing-secret-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/=-_.";
constexpr const char* kAccessId = "com.nyra.bench.station";
// The digest and the signature in the golden test belong to exactly these bytes. Any edit, even a
// space, means computing both again.
constexpr const char* kBody =
    R"({"computer":{"hardware_uuid":"N/A","mac_address":"0A:1B:2C:3D:4E:5F",)"
    R"("serial_number":"TBD"},"nyra_device":{"hardware_id":)"
    R"("0000000000000000000000000000000000000000001F4","receipt":""}})";
// Changing this also means changing the Date text and the signature in the golden test.
constexpr std::int64_t kSigningTime = 1797202552;  // Sun, 13 Dec 2026 22:55:52 GMT

// Checks each intermediate value before the finished request, so a failure shows which step went
// wrong: digest, canonical string, signature or headers.
TEST(SignedRequest, GoldenRequestForFixedInputs) {
    // Notices an accidental edit that changes the key's length, which would otherwise only show up
    // as an unexplained signature mismatch.
    ASSERT_EQ(std::string(kSecret).size(), 88u);
    const auto request =
        signed_request("https://quask.example", kBody, {kAccessId, kSecret}, at(kSigningTime));
    ASSERT_TRUE(request) << debug(request.error());

    // Content-MD5 and signature verified with the command line:
    //   printf '%s' "$BODY" | openssl dgst -md5 -binary | base64
    //   printf '%s' "$CANONICAL" | openssl dgst -sha256 -hmac "$SECRET" -binary | base64
    const std::string md5 = "r7NLVhsd5Qmjw0NlhKQi/g==";
    const std::string canonical =
        "POST,application/json," + md5 + ",/api/v1/validation,Sun, 13 Dec 2026 22:55:52 GMT";
    const std::string signature = "tC4+T00Bg0mFEqww1BU67NPFnWHiYs3gUociaP4sHhA=";
    EXPECT_EQ(content_md5(kBody), md5);
    EXPECT_EQ(canonical_string("POST", "application/json", md5, "/api/v1/validation",
                               "Sun, 13 Dec 2026 22:55:52 GMT"),
              canonical);
    // The text comes first and the key second. Both are strings, so swapping them would compile
    // and give another signature.
    EXPECT_EQ(hmac_signature(canonical, kSecret), signature);

    EXPECT_EQ(request->url, "https://quask.example/api/v1/validation");
    EXPECT_EQ(request->body, kBody);
    // A list and not a map, so the order is part of the comparison. Other tests rely on it and
    // pick Content-MD5 as index 3 and Authorization as index 4.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Accept", "application/json"},
        {"Content-Type", "application/json"},
        {"Date", "Sun, 13 Dec 2026 22:55:52 GMT"},
        {"Content-MD5", md5},
        {"Authorization", "APIAuth-HMAC-SHA256 com.nyra.bench.station:" + signature},
    };
    EXPECT_EQ(request->headers, headers);
}

// Goes through the whole body one byte at a time, with the secret, date and path unchanged. The
// body enters the signature through Content-MD5, so both headers have to differ.
TEST(SignedRequest, EveryBodyByteIsCoveredBySignature) {
    const auto original =
        signed_request("https://quask.example", kBody, {kAccessId, kSecret}, at(kSigningTime));
    ASSERT_TRUE(original);
    const std::string body = kBody;
    for (std::size_t i = 0; i < body.size(); ++i) {
        std::string changed = body;
        // Flipping the lowest bit always gives a different byte: the opening brace, 0x7B, becomes
        // "z", 0x7A. The result need not be valid JSON, as signing treats the body as plain bytes.
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        const auto request = signed_request("https://quask.example", changed, {kAccessId, kSecret},
                                            at(kSigningTime));
        ASSERT_TRUE(request);
        EXPECT_NE(request->headers[3], original->headers[3]) << "Content-MD5, byte " << i;
        EXPECT_NE(request->headers[4], original->headers[4]) << "Authorization, byte " << i;
    }
}

// Each variant differs from the base request in one input, and all keep the same body, so the
// changed signature cannot come from Content-MD5.
TEST(SignedRequest, SignatureDependsOnSecretDateAndPath) {
    const auto base =
        signed_request("https://quask.example", kBody, {kAccessId, kSecret}, at(kSigningTime));
    const auto other_secret = signed_request(
        "https://quask.example", kBody, {kAccessId, std::string(kSecret) + "x"}, at(kSigningTime));
    // One second is the smallest step that shows, because the Date text drops fractions.
    const auto other_second =
        signed_request("https://quask.example", kBody, {kAccessId, kSecret}, at(kSigningTime + 1));
    const auto other_path = signed_request("https://quask.example/tenant", kBody,
                                           {kAccessId, kSecret}, at(kSigningTime));
    ASSERT_TRUE(base && other_secret && other_second && other_path);
    EXPECT_NE(base->headers[4], other_secret->headers[4]);
    EXPECT_NE(base->headers[4], other_second->headers[4]);
    EXPECT_NE(base->headers[4], other_path->headers[4]);
    // The path of the base URL is kept in front of the fixed endpoint path, in the URL as well as
    // in the signed text.
    EXPECT_EQ(other_path->url, "https://quask.example/tenant/api/v1/validation");
}

}  // namespace
}  // namespace nyra_genuine::quask
