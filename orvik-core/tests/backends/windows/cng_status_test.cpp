// The words for CNG's statuses, from statuses CNG documents for its digest and random calls
// (Wine's bcrypt.dll returns few of them).

#include "backends/windows/cng_status.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(CngStatusText, NamesTheCallTheNumberAndKnownMeanings) {
    const struct {
        std::uint32_t status;
        const char* text;
    } cases[] = {
        {0xC0000225u, "BCryptX failed with status 0xC0000225 (the algorithm is not available)"},
        {0xC00000BBu, "BCryptX failed with status 0xC00000BB (not supported)"},
        {0xC000000Du, "BCryptX failed with status 0xC000000D (invalid parameter)"},
        {0xC0000008u, "BCryptX failed with status 0xC0000008 (invalid handle)"},
        {0xC0000017u, "BCryptX failed with status 0xC0000017 (out of memory)"},
        {0xC0000023u, "BCryptX failed with status 0xC0000023 (buffer too small)"},
        {0xC0000001u, "BCryptX failed with status 0xC0000001"},
        {0x00000103u, "BCryptX failed with status 0x00000103"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvik_core::cng_status_text("BCryptX", static_cast<std::int32_t>(c.status)),
                  c.text);
}

}  // namespace
