/*
 * Tests the EDID builder in three ways: whole images are compared with the byte blocks spelled out
 * below, computed timings are checked field by field, and refused requests must return the right
 * BuildError and leave the image as it was. Small helpers cut the base block or one descriptor out
 * of an Image and check the checksum rule. Screen A's block also serves as input, loaded through
 * from_image to try the setters on slots that are already filled. The tests share only constants,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <string>

#include "edid/builder.hpp"

using namespace edid;

namespace {

using Block = std::array<std::uint8_t, 128>;

// Expected base blocks, worked out by hand from the builder's byte rules (not produced by the
// code under test). The checksums were confirmed with edid-decode.

// clang-format off
constexpr Block kFreshBlock{
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,              // header
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // vendor data not set yet
    0x01, 0x04, 0xA5, 0x00, 0x00, 0x78, 0x00,                    // 1.4, input, no size, gamma, features
    0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54,  // chromaticity
    0x00, 0x08, 0x00,                                            // established timings
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,              // standard timings
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x58,                                                  // no extensions, checksum
};

// 1024 x 768: 22 blanking lines, totals 1184 x 790, 56.06 MHz = 5606 (0x15E6) x 10 kHz.
constexpr Block kScreenABlock{
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
    0x69, 0x72, 0xF4, 0x01, 0x10, 0x27, 0x00, 0x00, 0x00, 0x1E,  // ZKR, 500, 10000, week 0, 2020
    0x01, 0x04, 0xA5, 0x28, 0x1E, 0x78, 0x02,                    // 40 cm x 30 cm, preferred native
    0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54,
    0x00, 0x08, 0x00,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0xE6, 0x15, 0x00, 0xA0, 0x40, 0x00, 0x16, 0x30, 0x30, 0x20, 0x34, 0x00, 0x90, 0x2C, 0x11, 0x00, 0x00, 0x1A,
    0x00, 0x00, 0x00, 0xFC, 0x00, 'S', 'c', 'r', 'e', 'e', 'n', ' ', 'A', 0x0A, 0x20, 0x20, 0x20, 0x20,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x38,
};

// 1280 x 960: 28 blanking lines, totals 1440 x 988, 85.27 MHz = 8527 (0x214F) x 10 kHz.
constexpr Block kScreenBBlock{
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
    0x69, 0x72, 0x14, 0x05, 0x20, 0x4E, 0x00, 0x00, 0x00, 0x1E,  // ZKR, 1300, 20000, week 0, 2020
    0x01, 0x04, 0xA5, 0x28, 0x1E, 0x78, 0x02,
    0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54,
    0x00, 0x08, 0x00,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x4F, 0x21, 0x00, 0xA0, 0x50, 0xC0, 0x1C, 0x30, 0x30, 0x20, 0x34, 0x00, 0x90, 0x2C, 0x11, 0x00, 0x00, 0x1A,
    0x00, 0x00, 0x00, 0xFC, 0x00, 'S', 'c', 'r', 'e', 'e', 'n', ' ', 'B', 0x0A, 0x20, 0x20, 0x20, 0x20,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x91,
};

// USB-C EDID for 1920 x 1080, 530 mm x 300 mm, 60 Hz, serial 0x12345678, product 0x0102:
// 31 blanking lines, totals 2080 x 1111, 138.51 MHz = 13851 (0x361B) x 10 kHz.
constexpr Block kUsbcBlock{
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
    0x69, 0x72, 0x02, 0x01, 0x78, 0x56, 0x34, 0x12, 0x00, 0x1D,  // ZKR, 0x0102, serial, week 0, 2019
    0x01, 0x04, 0xA5, 0x35, 0x1E, 0x78, 0x02,                    // 53 cm x 30 cm
    0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54,
    0x00, 0x08, 0x00,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x1B, 0x36, 0x80, 0xA0, 0x70, 0x38, 0x1F, 0x40, 0x30, 0x20, 0x34, 0x00, 0x12, 0x2C, 0x21, 0x00, 0x00, 0x1A,
    0x00, 0x00, 0x00, 0xFC, 0x00, 'N', 'y', 'r', 'a', ' ', 'U', 'S', 'B', 'C', 0x0A, 0x20, 0x20, 0x20,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x52,
};
// clang-format on

constexpr SimpleScreen kUsbcScreen{{1920, 1080}, {530, 300}, 60};

// The result is a view into the image, valid only while that image lives; descriptor() below
// returns the same kind of view.
std::span<const std::uint8_t> base_block(const Image& image) {
    return std::span<const std::uint8_t>(image).first(128);
}

// The checksum byte is chosen so that all 128 bytes add up to a multiple of 256. The sum is at
// most 128 x 255 = 32640, so it cannot overflow.
bool base_sums_to_zero(const Image& image) {
    const auto block = base_block(image);
    return std::accumulate(block.begin(), block.end(), 0U) % 256 == 0;
}

// The four 18-byte descriptors start at byte 54: index 0 is at 54, index 1 at 72, and index 3 ends
// at byte 125, just before the extension count. The index must lie in 0 to 3.
std::span<const std::uint8_t> descriptor(const Image& image, std::size_t index) {
    return std::span<const std::uint8_t>(image).subspan(54 + 18 * index, 18);
}

TEST(EdidBuilderGolden, ImagesMatchHandDerivedBytes) {
    struct Case {
        const char* what;
        Image image;
        // A reference is enough, since the expected blocks are constants with static lifetime.
        const Block& expected;
    };
    // The fresh case pins down the bytes the builder starts with before any setter runs. In the
    // others value() throws if the build is refused, which fails the test.
    const Case cases[] = {
        {"fresh", EdidBuilder().image(), kFreshBlock},
        {"Screen A", build_test_screen_edid(kScreenA).value(), kScreenABlock},
        {"Screen B", build_test_screen_edid(kScreenB).value(), kScreenBBlock},
        {"USB-C", build_usbc_edid(kUsbcScreen, 0x12345678, 0x0102).value(), kUsbcBlock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto block = base_block(c.image);
        for (std::size_t i = 0; i < block.size(); ++i) {
            // EXPECT rather than ASSERT, so that one run lists all differing bytes. A wrong field
            // usually shows up twice, at its own offset and at the checksum in byte 127.
            EXPECT_EQ(block[i], c.expected[i]) << "byte " << i;
        }
        const auto tail = std::span<const std::uint8_t>(c.image).subspan(128);
        EXPECT_TRUE(std::ranges::all_of(tail, [](std::uint8_t b) { return b == 0; }))
            << "bytes 128-255 must stay zero";
    }
}

// Screen A traced through: 1024 + 160 = 1184 and 768 + 22 = 790 for the totals. 1184 x 790 x 60 =
// 56'121'600 Hz, cut to 56'121 kHz; times 1000/1001 that is about 56'064.9 kHz, and rounding down
// to the descriptor's 10 kHz steps gives 56'060'000 Hz.
TEST(EdidTiming, ComputesBlankingTotalsAndClock) {
    struct Case {
        TimingRequest request;
        std::uint16_t v_blanking;
        std::uint32_t h_total;
        std::uint32_t v_total;
        std::uint32_t pixel_clock_hz;
    };
    const Case cases[] = {
        // The two test screens.
        {{1024, 768, 400, 300, 60.0}, 22, 1184, 790, 56'060'000},
        {{1280, 960, 400, 300, 60.0}, 28, 1440, 988, 85'270'000},
        // Few lines: the rule gives 6, the minimum of 7 wins.
        {{640, 200, 0, 0, 60.0}, 7, 800, 207, 9'920'000},
        // 1184 x 796 x 75 = 70'684'800: the whole kHz are taken before the 1000/1001 step.
        {{1024, 768, 400, 300, 75.0}, 28, 1184, 796, 70'610'000},
        {{1920, 1080, 530, 300, 60.0}, 31, 2080, 1111, 138'510'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.request.width << "x" << c.request.height << "@" << c.request.refresh_hz);
        const auto t = compute_timing(c.request);
        // Has to be an ASSERT: the lines below dereference t, which is undefined when it holds an
        // error.
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->h_active, c.request.width);
        EXPECT_EQ(t->v_active, c.request.height);
        // The horizontal figures are the same for all resolutions: 48 front porch and 32 sync
        // leave 80 of the 160 for the back porch.
        EXPECT_EQ(t->h_blanking, 160);
        EXPECT_EQ(t->h_front_porch, 48);
        EXPECT_EQ(t->h_sync_width, 32);
        EXPECT_EQ(t->v_blanking, c.v_blanking);
        // Front porch and sync take 3 + 4 = 7 lines, which is exactly the minimum blanking in the
        // 200-line case; there the back porch is 0.
        EXPECT_EQ(t->v_front_porch, 3);
        EXPECT_EQ(t->v_sync_width, 4);
        EXPECT_EQ(t->h_total(), c.h_total);
        EXPECT_EQ(t->v_total(), c.v_total);
        EXPECT_EQ(t->pixel_clock_hz, c.pixel_clock_hz);
        EXPECT_EQ(t->width_mm, c.request.width_mm);
        EXPECT_EQ(t->height_mm, c.request.height_mm);
        // The same value ends the timing descriptors in the expected blocks above.
        EXPECT_EQ(t->flags, 0x1A);
        EXPECT_EQ(t->h_border, 0);
        EXPECT_EQ(t->v_border, 0);
    }
}

// Each request goes in twice, directly to compute_timing and through the builder, and both must
// refuse it with the same error.
TEST(EdidTiming, RefusesWhatNoDescriptorCanHoldAndLeavesTheImageAlone) {
    // Comparisons such as nan <= 0 are false, so a simple lower limit would let NaN through; it
    // needs a case of its own, as does infinity.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Several cases sit one step past a limit: 4096 against the 12-bit maximum of 4095, and 2560
    // mm against 2559 mm, the last size that still gives 255 cm. At 2200 Hz a frame lasts only
    // about 455 microseconds.
    const TimingRequest cases[] = {
        {0, 768, 400, 300, 60.0},      // no width
        {1024, 0, 400, 300, 60.0},     // no height
        {4096, 768, 400, 300, 60.0},   // width beyond 12 bits
        {1024, 4096, 400, 300, 60.0},  // height beyond 12 bits
        {1024, 768, 2560, 300, 60.0},  // 256 cm does not fit byte 21
        {1024, 768, 400, 2560, 60.0},
        {1024, 768, 400, 300, 0.0},
        {1024, 768, 400, 300, -60.0},
        {1024, 768, 400, 300, nan},
        {1024, 768, 400, 300, inf},
        {1024, 768, 400, 300, 2200.0},  // frame shorter than the blanking time
        {4000, 4000, 400, 300, 60.0},   // about 1026 MHz: beyond 655.35 MHz
        {1, 1, 0, 0, 1.0},              // 161 x 8 x 1 Hz rounds down to a clock of 0
    };
    for (const auto& request : cases) {
        SCOPED_TRACE(testing::Message()
                     << request.width << "x" << request.height << " " << request.width_mm << "x"
                     << request.height_mm << "mm @" << request.refresh_hz);
        const auto t = compute_timing(request);
        ASSERT_FALSE(t.has_value());
        EXPECT_EQ(t.error(), BuildError::TimingOutOfRange);

        EdidBuilder builder;
        // A copy taken before the call, so the comparison below sees any byte the refused call
        // might have touched, the checksum included.
        const Image before = builder.image();
        const auto set = builder.set_detailed_timing(request);
        ASSERT_FALSE(set.has_value());
        EXPECT_EQ(set.error(), BuildError::TimingOutOfRange);
        EXPECT_EQ(builder.image(), before);
    }
}

TEST(EdidTiming, LargestValuesStillFit) {
    // 4095 x 200 at 60 Hz: every 12-bit field at or near its top, 2559 mm = 255 cm.
    EdidBuilder builder;
    // Only 200 lines, to keep the clock in range: (4095 + 160) x (200 + 7) x 60 is about 52.8 MHz,
    // far below the limit of 655.35 MHz.
    ASSERT_TRUE(builder.set_detailed_timing({4095, 200, 2559, 2559, 60.0}).has_value());
    const auto d = descriptor(builder.image(), 0);
    EXPECT_EQ(d[2], 0xFF);  // active 0xFFF, blanking 0x0A0
    EXPECT_EQ(d[3], 0xA0);
    // The upper four bits of both values share this byte: 0xF from active 0xFFF in the high half,
    // 0 from blanking 0x0A0 in the low half. Byte 14 does the same for width and height, 9 and 9.
    EXPECT_EQ(d[4], 0xF0);
    EXPECT_EQ(d[12], 0xFF);  // 2559 = 0x9FF for width and height
    EXPECT_EQ(d[13], 0xFF);
    EXPECT_EQ(d[14], 0x99);
    // Bytes 21 and 22 hold whole centimetres, cut and not rounded: 2559 / 10 gives 255.
    EXPECT_EQ(builder.image()[21], 255);
    EXPECT_EQ(builder.image()[22], 255);
}

TEST(EdidMonitorName, FillsTheNameDescriptor) {
    struct Case {
        std::string_view name;
        std::array<std::uint8_t, 13> text;
    };
    // The text field has 13 bytes: the name, then 0x0A, then spaces. The cases step across the
    // edge: an empty name leaves just the terminator and padding, 12 characters fill the field
    // exactly with the terminator, and from 13 on there is no room for it.
    const Case cases[] = {
        {"Screen A", {'S', 'c', 'r', 'e', 'e', 'n', ' ', 'A', 0x0A, ' ', ' ', ' ', ' '}},
        {"", {0x0A, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}},
        {"ABCDEFGHIJKL", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 0x0A}},
        // 13 bytes or more: no terminator, the rest is cut.
        {"ABCDEFGHIJKLM", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M'}},
        {"A very long monitor name",
         {'A', ' ', 'v', 'e', 'r', 'y', ' ', 'l', 'o', 'n', 'g', ' ', 'm'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EdidBuilder builder;
        ASSERT_TRUE(builder.set_monitor_name(c.name).has_value());
        const auto d = descriptor(builder.image(), 1);
        // A descriptor that starts with two zero bytes has no pixel clock and so is not a timing;
        // 0xFC in the fourth byte marks it as the monitor name.
        const std::array<std::uint8_t, 5> head{0x00, 0x00, 0x00, 0xFC, 0x00};
        EXPECT_TRUE(std::ranges::equal(d.first(5), head));
        EXPECT_TRUE(std::ranges::equal(d.subspan(5), c.text));
        EXPECT_TRUE(base_sums_to_zero(builder.image()));
    }
}

// The long name comes first on purpose: if the shorter one did not overwrite the whole field, the
// tail of the old text would differ from the fresh image.
TEST(EdidMonitorName, ANewNameReplacesTheOldOneCompletely) {
    EdidBuilder builder;
    ASSERT_TRUE(builder.set_monitor_name("A very long monitor name").has_value());
    ASSERT_TRUE(builder.set_monitor_name("Screen A").has_value());
    EdidBuilder fresh;
    ASSERT_TRUE(fresh.set_monitor_name("Screen A").has_value());
    EXPECT_EQ(builder.image(), fresh.image());
}

TEST(EdidVendorData, PacksManufacturerProductSerialWeekAndYear) {
    struct Case {
        VendorData vendor;
        std::array<std::uint8_t, 10> bytes;  // bytes 8-17
    };
    // The manufacturer is stored high byte first, product and serial low byte first. "ABC" is 1,
    // 2, 3 in five bits each, which makes 0x0443. The year is stored as its distance from 1990, so
    // 2019 gives 29, and 1990 and 2245 are the two ends of the byte, 0 and 255.
    const Case cases[] = {
        {{"ZKR", 500, 10000, 0, 2020}, {0x69, 0x72, 0xF4, 0x01, 0x10, 0x27, 0x00, 0x00, 0x00, 30}},
        {{"AAA", 0xBEEF, 0xDEADBEEF, 53, 2019},
         {0x04, 0x21, 0xEF, 0xBE, 0xEF, 0xBE, 0xAD, 0xDE, 53, 29}},
        {{"ZZZ", 0, 0, 255, 1990}, {0x6B, 0x5A, 0, 0, 0, 0, 0, 0, 255, 0}},
        {{"ABC", 1, 1, 1, 2245}, {0x04, 0x43, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 1, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vendor.manufacturer_id));
        EdidBuilder builder;
        ASSERT_TRUE(builder.set_vendor_data(c.vendor).has_value());
        const auto bytes = std::span<const std::uint8_t>(builder.image()).subspan(8, 10);
        EXPECT_TRUE(std::ranges::equal(bytes, c.bytes));
        EXPECT_TRUE(base_sums_to_zero(builder.image()));
    }
}

TEST(EdidVendorData, RefusesBadIdsAndYearsWithoutChangingTheImage) {
    struct Case {
        VendorData vendor;
        BuildError error;
    };
    // The IDs fail by lower case, by length or by a character outside A-Z. The years lie just
    // outside the byte's range: 1989 would be -1 and 2246 would be 256.
    const Case cases[] = {
        {{"zkr", 1, 1, 0, 2020}, BuildError::InvalidManufacturerId},
        {{"ZK", 1, 1, 0, 2020}, BuildError::InvalidManufacturerId},
        {{"ZKRX", 1, 1, 0, 2020}, BuildError::InvalidManufacturerId},
        {{"Z1R", 1, 1, 0, 2020}, BuildError::InvalidManufacturerId},
        {{"Z@R", 1, 1, 0, 2020}, BuildError::InvalidManufacturerId},  // '@' would pack as 0
        {{"", 1, 1, 0, 2020}, BuildError::InvalidManufacturerId},
        {{"ZKR", 1, 1, 0, 1989}, BuildError::YearOutOfRange},
        {{"ZKR", 1, 1, 0, 2246}, BuildError::YearOutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vendor.manufacturer_id << " " << c.vendor.year);
        EdidBuilder builder;
        const Image before = builder.image();
        const auto result = builder.set_vendor_data(c.vendor);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(builder.image(), before);
    }
}

// An image whose descriptor 0 holds a monitor name and descriptor 1 a detailed timing: the
// builder writes neither slot, since each holds the other kind.
TEST(EdidDescriptorSlots, OccupiedSlotsAreLeftAlone) {
    Image swapped{};
    std::ranges::copy(kScreenABlock, swapped.begin());
    // Slot 0 starts at byte 54 and slot 1 at byte 72. Swapping them moves bytes around without
    // changing their sum, so the checksum of the copied block still holds.
    std::ranges::swap_ranges(std::span(swapped).subspan(54, 18),
                             std::span(swapped).subspan(72, 18));
    const EdidBuilder original = EdidBuilder::from_image(swapped);

    // The setters work on a copy and the result is compared with the untouched original, so only
    // their own effect is tested and not what from_image does.
    EdidBuilder builder = original;
    const auto name = builder.set_monitor_name("Screen B");
    ASSERT_FALSE(name.has_value());
    EXPECT_EQ(name.error(), BuildError::SlotInUse);
    const auto timing = builder.set_detailed_timing({1280, 960, 400, 300, 60.0});
    ASSERT_FALSE(timing.has_value());
    EXPECT_EQ(timing.error(), BuildError::SlotInUse);
    EXPECT_EQ(builder.image(), original.image());
}

TEST(EdidDescriptorSlots, SlotsOfTheSameKindAreRewritten) {
    // Screen A's image turned into Screen B's by rewriting vendor data, name and timing.
    Image a{};
    std::ranges::copy(kScreenABlock, a.begin());
    EdidBuilder builder = EdidBuilder::from_image(a);
    ASSERT_TRUE(builder.set_vendor_data({"ZKR", 1300, 20000, 0, 2020}).has_value());
    ASSERT_TRUE(builder.set_monitor_name("Screen B").has_value());
    ASSERT_TRUE(builder.set_detailed_timing({1280, 960, 400, 300, 60.0}).has_value());
    // Compares the whole block, checksum included, so anything left over from Screen A would show.
    EXPECT_TRUE(std::ranges::equal(base_block(builder.image()), kScreenBBlock));
}

// Every operation, successful or refused, leaves a base block that sums to 0 modulo 256.
TEST(EdidChecksum, HoldsAfterEveryOperation) {
    // One builder goes through all the steps, so each checksum has to be right for bytes left by
    // earlier calls and not just for a fresh block.
    EdidBuilder builder;
    EXPECT_TRUE(base_sums_to_zero(builder.image())) << "fresh";
    ASSERT_TRUE(builder.set_vendor_data({"ZKR", 0x1234, 0xCAFEF00D, 7, 2031}).has_value());
    EXPECT_TRUE(base_sums_to_zero(builder.image())) << "vendor data";
    ASSERT_TRUE(builder.set_monitor_name("Bench").has_value());
    EXPECT_TRUE(base_sums_to_zero(builder.image())) << "name";
    ASSERT_TRUE(builder.set_detailed_timing({1366, 768, 344, 194, 59.94}).has_value());
    EXPECT_TRUE(base_sums_to_zero(builder.image())) << "timing";
    // A refresh rate of 0 is refused after a valid timing was set, so the checksum must still
    // match the earlier contents.
    ASSERT_FALSE(builder.set_detailed_timing({1366, 768, 344, 194, 0.0}).has_value());
    EXPECT_TRUE(base_sums_to_zero(builder.image())) << "refused timing";
    ASSERT_TRUE(builder.set_vendor_data({"ABC", 1, 2, 3, 2000}).has_value());
    EXPECT_TRUE(base_sums_to_zero(builder.image())) << "second vendor data";
}

TEST(EdidTestScreens, CarryTheirNumbers) {
    EXPECT_EQ(to_string(simple_screen(kScreenA)),
              "SimpleScreen { res: 1024px x 768px size: 400mm x 300mm refresh: 60Hz }");
    // The extra parentheses keep the preprocessor from splitting the braced initializer at its
    // commas into more macro arguments.
    EXPECT_EQ(simple_screen(kScreenB), (SimpleScreen{{1280, 960}, {400, 300}, 60}));
    // The product ID is written as 16 bits.
    const auto image = build_test_screen_edid({"Wide", 1, 0x0001'0203, 1024, 768});
    ASSERT_TRUE(image.has_value());
    // Only the low half of 0x00010203 is kept, 0x0203, stored low byte first: 0x03 in byte 10 and
    // 0x02 in byte 11.
    EXPECT_EQ((*image)[10], 0x03);
    EXPECT_EQ((*image)[11], 0x02);
    // A screen no descriptor can hold is refused, not written half-way.
    const auto too_wide = build_test_screen_edid({"Huge", 1, 1, 5000, 768});
    // 5000 pixels exceed the 12-bit maximum of 4095, so the error from the timing step has to
    // reach the caller in place of an image.
    ASSERT_FALSE(too_wide.has_value());
    EXPECT_EQ(too_wide.error(), BuildError::TimingOutOfRange);
}

}  // namespace
