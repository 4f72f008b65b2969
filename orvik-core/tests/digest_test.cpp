// The platform's digests checked against the published test vectors: MD5 (RFC 1321's test
// suite), SHA-256 (FIPS 180-2's examples) and HMAC-SHA256 (RFC 4231), plus Base64 (RFC 4648).

#include "orvik_core/digest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <string>
#include <vector>

#include "orvik_core/hex.hpp"

namespace {

// Writes the high half of each byte first, as published digests do: 0xd4 becomes "d4". The result
// is always lower case with 2 * N digits, so it can be compared with the vectors as text.
template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes) {
    std::string out;
    for (const auto b : bytes) {
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 0xF];
    }
    return out;
}

// Uses EXPECT_TRUE because ASSERT_TRUE returns without a value and can't stand in a function that
// returns one. After a bad vector the test goes on with an empty string, already marked as failed.
std::string from_hex(std::string_view digits) {
    const auto bytes = orvik_core::decode_hex(digits);
    EXPECT_TRUE(bytes) << digits;
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

struct DigestCase {
    const char* name;
    // A std::string rather than a C string, so that a message can be built by repetition, as the
    // one of a million characters is.
    std::string message;
    const char* digest;
};

TEST(Md5, Rfc1321TestSuite) {
    // The lengths run from nothing to 80 bytes. The last two messages, 62 and 80 bytes, don't fit
    // into one 64-byte block together with the padding.
    const DigestCase cases[] = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message_digest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"alphanumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"eighty_digits",
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        const auto digest = orvik_core::md5(c.message);
        // Stops the test here, since the next line dereferences the digest, which doesn't exist
        // after an error.
        ASSERT_TRUE(digest) << c.name << ": " << orvik_core::debug(digest.error());
        EXPECT_EQ(hex(*digest), c.digest) << c.name;
    }
}

TEST(Sha256, Fips180Examples) {
    // Padding adds at least one byte and an 8-byte length. "abc" needs 3 + 9 = 12 of the 64 bytes
    // in a block, while the 56-byte message needs 65 and spills over by one. The million
    // characters make 15625 full blocks and then one of padding alone.
    const DigestCase cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"one_block", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 448 bits: the padding needs a second block.
        {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"million_a", std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        const auto digest = orvik_core::sha256(c.message);
        ASSERT_TRUE(digest) << c.name << ": " << orvik_core::debug(digest.error());
        EXPECT_EQ(hex(*digest), c.digest) << c.name;
    }
}

TEST(HmacSha256, Rfc4231TestCases) {
    // The keys are 4 to 131 bytes long, so they fall on both sides of the 64-byte block: shorter
    // ones are padded with zeros, the two of 131 bytes are replaced by their hash first.
    const struct {
        const char* name;
        std::string key;
        std::string data;
        const char* mac;  // case 5 gives only the first 128 bits
    } cases[] = {
        {"1", from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2_short_key", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
         std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"5_truncated", std::string(20, '\x0c'), "Test With Truncation",
         "a3b6167473100ee06e0c796c2955552b"},
        {"6_key_longer_than_block", std::string(131, '\xaa'),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7_key_and_data_longer_than_block", std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the algorithm.",
         "9a3f8e7ae8dcf1c31b00de0e6244594c68b5446adf6e5cef516510e59732a357"},
    };
    for (const auto& c : cases) {
        const auto mac = orvik_core::hmac_sha256(c.key, c.data);
        ASSERT_TRUE(mac) << c.name << ": " << orvik_core::debug(mac.error());
        // Compares the beginning only, for the sake of case 5, whose 32 digits cover 16 of the 32
        // bytes. The other cases give all 64 digits, so for them this is a full comparison.
        EXPECT_TRUE(hex(*mac).starts_with(c.mac)) << c.name << ": " << hex(*mac);
    }
}

TEST(HmacSha256, KeysAreUsedByteForByte) {
    // An empty key is padded to the block with zeros, the same key as one zero byte; a key of
    // exactly one block is used as it is, one byte more and it is hashed first.
    const struct {
        const char* name;
        // Built with explicit lengths where needed: std::string(1, '\0') is a key of one zero
        // byte, whereas a plain literal would end at the zero and give an empty key.
        std::string key;
        std::string data;
        const char* mac;
    } cases[] = {
        {"empty_key_and_data", "", "",
         "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
        {"one_zero_byte", std::string(1, '\0'), "",
         "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
        {"block_sized_key", std::string(64, 'k'), "data",
         "93244b031118b8060c6619e5900fcf916faefb2d8d020fecb22ae0f62275db08"},
        {"one_byte_over_block", std::string(65, 'k'), "data",
         "a79b53d0bf1cb4bb00c301979e6e60ef792a435cafabd76ab9e8989bbdef2dff"},
    };
    for (const auto& c : cases) {
        const auto mac = orvik_core::hmac_sha256(c.key, c.data);
        ASSERT_TRUE(mac) << c.name << ": " << orvik_core::debug(mac.error());
        // Here every expected value is complete, so the whole text has to match.
        EXPECT_EQ(hex(*mac), c.mac) << c.name;
    }
    // A key with a zero byte inside is not cut there.
    const auto whole = orvik_core::hmac_sha256(std::string("ab\0cd", 5), "data");
    // What the key above would amount to if it were cut at its zero byte. The length 5 given there
    // is what keeps "cd" in the string. Different results show that all five bytes reached the
    // computation.
    const auto cut = orvik_core::hmac_sha256("ab", "data");
    ASSERT_TRUE(whole && cut);
    EXPECT_NE(*whole, *cut);
}

TEST(RandomBytes, FillsTheWholeBufferWithFreshBytes) {
    // 65536 bytes each, zero at first. A call that reported success without writing would leave
    // both buffers equal, and the comparison below would fail.
    std::vector<std::uint8_t> first(1 << 16), second(1 << 16);
    ASSERT_TRUE(orvik_core::random_bytes(first));
    ASSERT_TRUE(orvik_core::random_bytes(second));
    EXPECT_NE(first, second);
    // 64 KiB of random bytes hold every byte value (a value is missed with a chance of about
    // 256 * e^-256), and their last bytes are written too.
    std::bitset<256> seen;
    // Marks each value that occurs; the order and the number of occurrences don't matter.
    for (const auto b : first) seen.set(b);
    EXPECT_TRUE(seen.all()) << seen.count() << " byte values";
    // Catches a fill that stops short of the end, where the initial zeros would remain. Sixteen
    // random bytes are all zero with a chance of 2^-128.
    EXPECT_FALSE(std::all_of(first.end() - 16, first.end(), [](auto b) { return b == 0; }));

    // Asking for no bytes at all is a success, not an error.
    std::vector<std::uint8_t> none;
    EXPECT_TRUE(orvik_core::random_bytes(none));
}

TEST(Base64, Rfc4648VectorsAndTheWholeAlphabet) {
    // Groups of three bytes become four characters, and a shorter last group is filled up with
    // "=". For "f", 0x66 is 01100110: 011001 is 25, "Z", and the remaining 10 with four zero bits
    // is 32, "g", followed by "==". The longest row has 48 bytes, which give 64 characters, each
    // of the alphabet once and in order.
    const struct {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // The last two characters of the alphabet and bytes at both ends of the range.
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\x00\x00\x00\xff", 4), "AAAA/w=="},
        {std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
                     "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                     "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                     48),
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
    };
    for (const auto& c : cases) {
        // Copies by iterators, so zero bytes are kept and each char becomes the unsigned byte that
        // base64 takes.
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(orvik_core::base64(bytes), c.text) << c.text;
    }
}

TEST(CryptoError, TextsNameTheOperationAndTheReason) {
    using K = orvik_core::CryptoError::Kind;
    // to_string gives a sentence for people and leaves quotes in the reason as they are; debug
    // gives the kind's name with the reason quoted, and escapes quotes inside it, as the HMAC case
    // shows.
    const struct {
        orvik_core::CryptoError error;
        const char* text;
        const char* debug_form;
    } cases[] = {
        {{K::Md5, "disabled for FIPS"},
         "cannot compute an MD5 digest: disabled for FIPS",
         R"(Md5("disabled for FIPS"))"},
        {{K::Sha256, "x"}, "cannot compute a SHA-256 digest: x", R"(Sha256("x"))"},
        {{K::HmacSha256, "key \"k\""},
         "cannot compute an HMAC-SHA256: key \"k\"",
         R"(HmacSha256("key \"k\""))"},
        {{K::RandomBytes, "no entropy"},
         "cannot read random bytes: no entropy",
         R"(RandomBytes("no entropy"))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvik_core::to_string(c.error), c.text);
        EXPECT_EQ(orvik_core::debug(c.error), c.debug_form);
    }
}

}  // namespace
