// The bench's own digests (the platform's cryptography, not the station's signing code) against
// the published vectors, and the helpers around them.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "nyra_sim_services/services.hpp"
#include "services_internal.hpp"

namespace nyra::sim::services {
namespace {

TEST(BenchCrypto, DigestsMatchThePublishedVectors) {
    // RFC 1321 (MD5) and RFC 4231 cases 2 and 6 (HMAC-SHA256), in Base64.
    EXPECT_EQ(md5_base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
    // The "abc" row checks real input next to the empty one above, where padding alone fills the
    // block.
    EXPECT_EQ(md5_base64("abc"), "kAFQmDzST7DWlj99KOF/cg==");
    EXPECT_EQ(hmac_sha256_base64("Jefe", "what do ya want for nothing?"),
              "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
    // A key of 131 bytes is longer than SHA-256's 64-byte block, so HMAC has to replace it by its
    // digest before use.
    EXPECT_EQ(hmac_sha256_base64(std::string(131, '\xaa'),
                                 "Test Using Larger Than Block-Size Key - Hash Key First"),
              "YOQxWR7gtn8Niiaqy/W3f44LxiE3KMUUBUYEDw7jf1Q=");
}

// The inputs leave 0, 1 or 2 bytes over a multiple of three: "f" leaves one and ends in "==", "fo"
// leaves two and ends in "=". The row of high bytes gives "//79", which holds the helper to the
// standard alphabet and catches sign-extended bytes.
TEST(BenchCrypto, Base64PadsEveryRemainder) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> bytes(c.in.begin(), c.in.end());
        EXPECT_EQ(base64(bytes), c.out) << c.in;
    }
}

TEST(BenchCrypto, SameTextNeedsTheSameLengthAndBytes) {
    EXPECT_TRUE(same_text("", ""));
    EXPECT_TRUE(same_text("key", "key"));
    EXPECT_FALSE(same_text("key", "kez"));
    // A prefix must fail in both orders; a comparison bounded by one argument's length would pass
    // one of them.
    EXPECT_FALSE(same_text("key", "ke"));
    EXPECT_FALSE(same_text("ke", "key"));
}

TEST(BenchCrypto, RandomCredentialsDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string credential = random_base64(42);
        // 42 bytes are 14 groups of three, so 14 * 4 = 56 characters and no padding.
        EXPECT_EQ(credential.size(), 56u);
        seen.insert(credential);
    }
    // A repeated credential would collapse in the set and leave fewer than eight.
    EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace nyra::sim::services
