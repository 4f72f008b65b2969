/*
 * Checks what happens to text from outside before it is stored, passed to wide APIs or logged.
 * Ill-formed UTF-8 is replaced first of all, then the same rule is followed through the
 * conversions to and from wide strings. The logging tests add escaping, a length cap and the
 * removal of secrets, and the last test fixes the order in which these steps must work together.
 * Nearly all tests are tables of input and expected output, with SCOPED_TRACE naming the row that
 * failed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "orvik_core/loggable_text.hpp"
#include "orvik_core/utf8.hpp"

namespace {

using orvik_core::is_valid_utf8;
using orvik_core::loggable_text;
using orvik_core::redact;
using orvik_core::valid_utf8;

// U+FFFD, the replacement character, which takes three bytes in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(ValidUtf8, ReplacesEachMaximalIllFormedSubsequence) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // One mark stands for the longest start of a sequence that could still have become valid. E2
    // 82 at the end gives one mark, but E0 80 AF gives three, because 80 may not follow E0 and no
    // byte can join another. Literals are split where a hex digit follows an escape: "\xFEb" would
    // be read as a single escape.
    const Case cases[] = {
        {"ascii with controls", std::string("a\0b\x7f", 4), std::string("a\0b\x7f", 4)},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91"},
        {"smallest and largest of each length",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"0xFF and 0xFE",
         "a\xFF\xFE"
         "b",
         "a" + kFffd + kFffd + "b"},
        {"lone continuation bytes", "\x80\xBF", kFffd + kFffd},
        {"overlong two bytes (C0 AF)", "\xC0\xAF", kFffd + kFffd},
        {"overlong three bytes (E0 80 AF)", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
        {"overlong four bytes (F0 8F BF BF)", "\xF0\x8F\xBF\xBF", kFffd + kFffd + kFffd + kFffd},
        {"surrogate (ED A0 80)", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        {"above U+10FFFF (F4 90 80 80)", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        {"F5 never starts a sequence", "\xF5\x80", kFffd + kFffd},
        {"three-byte sequence cut off at the end", "x\xE2\x82", "x" + kFffd},
        {"four-byte sequence cut off by ascii",
         "\xF0\x9F\x94"
         "z",
         kFffd + "z"},
        {"two-byte lead followed by a lead", "\xC3\xC3\xA9", kFffd + "\xC3\xA9"},
        {"lead at the very end", "ok\xC3", "ok" + kFffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(valid_utf8(c.in), c.out);
        // Text is valid exactly when the repair leaves it unchanged, so the two functions must
        // agree on every row.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
        EXPECT_TRUE(is_valid_utf8(valid_utf8(c.in)));
    }
}

// Text crosses the wide APIs (file names, device strings) both ways. Each code point is spelled
// in the platform's wide form: a surrogate pair where wchar_t has 16 bits.
TEST(WideText, RoundTripsEveryPlaneAndReplacesWhatIsBroken) {
    // Builds the expected wide text without the functions under test. For 0x1F5A5 on 16 bits, the
    // offset 0xF5A5 splits into 0x3D and 0x1A5, which gives the pair D83D DDA5; with a wider
    // wchar_t it stays one unit.
    const auto wide = [](std::initializer_list<std::uint32_t> code_points) {
        std::wstring out;
        for (const std::uint32_t c : code_points) {
            if (sizeof(wchar_t) == 2 && c >= 0x10000) {
                out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
                out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                out.push_back(static_cast<wchar_t>(c));
            }
        }
        return out;
    };
    // Only well-formed text can stand here, since a replaced character could not be turned back
    // into what it was.
    const struct {
        std::wstring wide;
        std::string utf8;
    } both_ways[] = {
        {L"", ""},
        {wide({'N', 'y', 'r', 'a'}), "Nyra"},
        {wide({0xE9, 0x20AC}), "\xC3\xA9\xE2\x82\xAC"},  // two and three bytes
        {wide({'a', 0x1F5A5, 'b'}),
         "a\xF0\x9F\x96\xA5"
         "b"},                                   // a pair on 16 bits
        {wide({0x10FFFF}), "\xF4\x8F\xBF\xBF"},  // the last code point
    };
    for (const auto& c : both_ways) {
        EXPECT_EQ(orvik_core::utf8_from_wide(c.wide), c.utf8);
        EXPECT_EQ(orvik_core::wide_from_utf8(c.utf8), c.wide);
    }
    // Broken input becomes U+FFFD and nothing else is lost.
    std::wstring lone_high{L'a', static_cast<wchar_t>(0xD83D), L'b'};
    EXPECT_EQ(orvik_core::utf8_from_wide(lone_high), "a" + kFffd + "b");
    std::wstring lone_low{static_cast<wchar_t>(0xDC00), L'z'};
    EXPECT_EQ(orvik_core::utf8_from_wide(lone_low), kFffd + "z");
    // C3 needs a continuation byte and "(" is none, so C3 alone is replaced and the bracket
    // survives.
    EXPECT_EQ(orvik_core::wide_from_utf8("x\xC3(\xFFy"), wide({'x', 0xFFFD, '(', 0xFFFD, 'y'}));
    EXPECT_EQ(orvik_core::wide_from_utf8("\xED\xA0\x80"), wide({0xFFFD, 0xFFFD, 0xFFFD}));
}

TEST(LoggableText, EscapesControlsAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Controls are escaped by code point, not by byte: C2 9B is U+009B and comes out as \x9b,
    // whereas a 9B byte on its own is ill-formed and becomes U+FFFD.
    const Case cases[] = {
        {"plain", R"({"error":"signature mismatch"})", R"({"error":"signature mismatch"})"},
        {"forged log line", "ok\n[2026-12-15 05:00:00] [info] Report uploaded\r\n",
         "ok\\n[2026-12-15 05:00:00] [info] Report uploaded\\r\\n"},
        {"terminal escapes", "\x1b[2J\x1b]0;title\x07\tend", "\\x1b[2J\\x1b]0;title\\x07\\tend"},
        {"nul and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"C1 control (CSI)",
         "\xC2\x9B"
         "31m",
         "\\x9b31m"},
        {"non-ascii kept", "Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xE2\x82\xAC",
         "Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xE2\x82\xAC"},
        {"invalid bytes replaced",
         "a\xFF\x9B"
         "b",
         "a" + kFffd + kFffd + "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loggable_text(c.in), c.out);
    }
}

TEST(LoggableText, CapsLongTextBetweenCharacters) {
    struct Case {
        const char* name;
        std::string in;
        std::size_t max_bytes;
        std::string out;
    };
    // The cap counts bytes of the input, not of the output: four of the eight 0x80 bytes are kept
    // and come out as twelve bytes. A cut moves back to the start of a character, so a cap of 5 in
    // "ab" plus a four-byte character shows only "ab". The note gives the full length and is not
    // counted against the cap.
    const Case cases[] = {
        {"short enough", "abcdef", 6, "abcdef"},
        {"cut after ascii", "abcdefgh", 4, "abcd... (8 bytes in all)"},
        // "é" is C3 A9: a cut after C3 leaves the whole character out.
        {"cut inside a two-byte character", "abc\xC3\xA9z", 4, "abc... (6 bytes in all)"},
        {"cut inside a four-byte character", "ab\xF0\x9F\x94\x91z", 5, "ab... (7 bytes in all)"},
        {"cut right after a character", "ab\xC3\xA9z", 4, "ab\xC3\xA9... (5 bytes in all)"},
        {"nothing but continuation bytes", std::string(8, '\x80'), 4,
         kFffd + kFffd + kFffd + kFffd + "... (8 bytes in all)"},
        {"nothing shown", "abc", 0, "... (3 bytes in all)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loggable_text(c.in, c.max_bytes), c.out);
    }
}

TEST(LoggableText, DefaultCapIsFourKilobytes) {
    const std::string long_answer = std::string(5000, 'x') + "\n[error] forged";
    const auto logged = loggable_text(long_answer);
    // 5000 letters and the 15 bytes after them make 5015; the forged line lies beyond the cap and
    // is not shown.
    EXPECT_EQ(logged, std::string(orvik_core::kLoggedTextBytes, 'x') + "... (5015 bytes in all)");
}

TEST(Redact, ReplacesEverySecretWhereverATextRepeatsIt) {
    constexpr std::string_view kKey = "Zq8iR5bWg1MeP3gX";
    constexpr std::string_view kSignature = "kPq+7/Yx2Lm9wQ==";
    struct Case {
        const char* name;
        std::vector<std::string_view> secrets;
        std::string in;
        std::string out;
    };
    // The shorter secret is listed first in the overlap row, yet the longer must win: replacing
    // "station-7" first would break up the longer value and leave ":kPq" in view. At the end of a
    // text, the first eight characters of the key are redacted but the first five are kept, so
    // that ordinary words are not lost.
    const Case cases[] = {
        {"every occurrence",
         {kKey},
         "key Zq8iR5bWg1MeP3gX, again Zq8iR5bWg1MeP3gXZq8iR5bWg1MeP3gX",
         "key [redacted], again [redacted][redacted]"},
        {"each secret",
         {kKey, kSignature},
         "x-functions-key: Zq8iR5bWg1MeP3gX\r\nsignature: kPq+7/Yx2Lm9wQ==",
         "x-functions-key: [redacted]\r\nsignature: [redacted]"},
        {"no secrets leaves the text", {}, "Zq8iR5bWg1MeP3gX", "Zq8iR5bWg1MeP3gX"},
        {"an empty secret is no secret", {"", kKey}, "a Zq8iR5bWg1MeP3gX b", "a [redacted] b"},
        // An access identifier inside the longer Authorization value is one redaction.
        {"longer secret wins where two overlap",
         {"station-7", "APIAuth station-7:kPq"},
         "Authorization: APIAuth station-7:kPq; id station-7",
         "Authorization: [redacted]; id [redacted]"},
        {"json echo escapes quotes and backslashes",
         {R"(se"cr\et)"},
         R"({"secret":"se\"cr\\et"})",
         R"({"secret":"[redacted]"})"},
        {"json echo escapes the slash",
         {kSignature},
         R"({"sig":"kPq+7\/Yx2Lm9wQ=="})",
         R"({"sig":"[redacted]"})"},
        {"json echo escapes control characters",
         {"a\tb\x01"},
         R"("a\tb\u0001")",
         R"("[redacted]")"},
        // An answer cut short (by a cap along the way) ends inside the key.
        {"text ending inside a secret", {kKey}, "headers: Zq3vN8xR", "headers: [redacted]"},
        {"short tail that only may begin a secret stays", {kKey}, "model Zq3vN", "model Zq3vN"},
        {"near miss stays", {kKey}, "Zq3vN8xRk2LpW7sX", "Zq3vN8xRk2LpW7sX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redact(c.in, c.secrets), c.out);
    }
}

// The escaping and the cap come after the redaction: a cap that cuts through a secret shows
// none of it, and a secret the escaping would write differently is still found.
TEST(Redact, LoggableTextWithoutSecretsRedactsBeforeEscapingAndCapping) {
    constexpr std::string_view kKey = "Zq8iR5bWg1MeP3gX";
    struct Case {
        const char* name;
        std::string_view secret;
        std::string in;
        std::size_t max_bytes;
        std::string out;
    };
    // The first row becomes 16 letters, "[redacted]" and "tail", 30 bytes, so a cap of 20 leaves
    // four characters of the marker; the total is taken after redaction. The tab and the 0xFF byte
    // must be matched before they are rewritten, while in the last row a search of the raw text
    // alone would find nothing.
    const Case cases[] = {
        {"cap cuts through the key", kKey, std::string(16, 'x') + std::string(kKey) + "tail", 20,
         std::string(16, 'x') + "[red... (30 bytes in all)"},
        {"secret with a tab", "ab\tcd", "key ab\tcd\n", 100, "key [redacted]\\n"},
        {"secret with a byte that is not UTF-8", "k\xFFy", "key k\xFFy", 100, "key [redacted]"},
        // Only the escaping makes the text spell the secret.
        {"secret spelt by the escaping", "ab\\ncd", "ab\ncd", 100, "[redacted]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view secrets[] = {c.secret};
        EXPECT_EQ(loggable_text(c.in, secrets, c.max_bytes), c.out);
    }
}

}  // namespace
