#include <gtest/gtest.h>

#include <string>

#include "orvik_core/loggable_text.hpp"
#include "orvik_core/utf8.hpp"

namespace {

using orvik_core::is_valid_utf8;
using orvik_core::loggable_text;
using orvik_core::valid_utf8;

const std::string kFffd = "\xEF\xBF\xBD";

TEST(ValidUtf8, ReplacesEachMaximalIllFormedSubsequence) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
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
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
        EXPECT_TRUE(is_valid_utf8(valid_utf8(c.in)));
    }
}

TEST(LoggableText, EscapesControlsAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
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
    EXPECT_EQ(logged, std::string(orvik_core::kLoggedTextBytes, 'x') + "... (5015 bytes in all)");
}

}  // namespace
