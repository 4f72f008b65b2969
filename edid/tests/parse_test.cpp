/*
 * Checks the EDID parser against images made by the builder: first intact, then with chosen bytes
 * changed. Most tests copy a built image into a resizable vector, edit it, repair the base block's
 * checksum so that only the intended fault remains, and compare the parsed fields or the listed
 * nonconformities. Errors that stop parsing are kept apart from faults that are only listed while
 * the rest is still read. The descriptor tests share a fixture that starts from Screen A and
 * expects a conforming result after each edit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "edid/builder.hpp"
#include "edid/parse.hpp"

using namespace edid;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const Image& image) {
    return Bytes(image.begin(), image.end());
}

// Sets byte 127 (or the last byte of block `block`) so the block sums to 0 modulo 256.
void fix_checksum(Bytes& b, std::size_t block = 0) {
    const auto first = b.begin() + static_cast<std::ptrdiff_t>(block * 128);
    // The old checksum byte is left out of the sum, so calling this again gives the same result. A
    // sum of 1000 leaves 232 and stores 24; a remainder of 0 would give 256, which the outer
    // modulo turns into 0.
    const unsigned sum = std::accumulate(first, first + 127, 0U);
    b[block * 128 + 127] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
}

// Writes an 18-byte display descriptor with `tag` and 13 bytes of `text` into slot `slot`.
void put_text_descriptor(Bytes& b, std::size_t slot, std::uint8_t tag, const std::string& text) {
    // Slots 0 to 3 start at bytes 54, 72, 90 and 108. Slot 3 ends at byte 125, just before the
    // extension count, so a higher slot would overwrite the count and the checksum.
    const std::size_t at = 54 + 18 * slot;
    // Zeros in the first two bytes, where a timing has its pixel clock, are what mark the slot as
    // a display descriptor.
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), 18, std::uint8_t{0});
    b[at + 3] = tag;
    // Longer text is cut at 13 bytes and shorter text is padded with spaces. The newline that ends
    // a text must come from the caller.
    for (std::size_t i = 0; i < 13; ++i) {
        b[at + 5 + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0x20;
    }
}

TEST(EdidParse, RoundTripsBuiltImages) {
    struct Case {
        const char* what;
        // Holding the unopened result lets a failed build be reported in the loop under the case's
        // name.
        std::expected<Image, BuildError> image;
        VendorInfo vendor;
        std::string name;
        TimingRequest timing;
        std::uint8_t width_cm;
        std::uint8_t height_cm;
        // Written out as a number so that the check does not rest on compute_timing alone, which
        // supplies the other expected timing values.
        std::uint32_t pixel_clock_hz;
    };
    const Case cases[] = {
        {"Screen A",
         build_test_screen_edid(kScreenA),
         {"ZKR", 500, 10000, 0, 2020},
         "Screen A",
         {1024, 768, 400, 300, 60.0},
         40,
         30,
         56'060'000},
        {"Screen B",
         build_test_screen_edid(kScreenB),
         {"ZKR", 1300, 20000, 0, 2020},
         "Screen B",
         {1280, 960, 400, 300, 60.0},
         40,
         30,
         85'270'000},
        {"USB-C",
         build_usbc_edid({{1920, 1080}, {530, 300}, 60}, 0x12345678, 0x0102),
         {"ZKR", 0x0102, 0x12345678, 0, 2019},
         "Nyra USBC",
         {1920, 1080, 530, 300, 60.0},
         53,
         30,
         138'510'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.image.has_value());
        const auto edid = parse(*c.image);
        ASSERT_TRUE(edid.has_value()) << debug(edid.error());
        EXPECT_TRUE(edid->conforms());
        EXPECT_EQ(edid->version, 1);
        EXPECT_EQ(edid->revision, 4);
        EXPECT_EQ(edid->vendor, c.vendor) << debug(edid->vendor);
        EXPECT_EQ(edid->monitor_name, c.name);
        EXPECT_EQ(edid->serial_text, std::nullopt);
        EXPECT_EQ(edid->image_width_cm, c.width_cm);
        EXPECT_EQ(edid->image_height_cm, c.height_cm);
        EXPECT_EQ(edid->extension_count, 0);
        ASSERT_TRUE(edid->has_preferred_timing());
        EXPECT_EQ(edid->preferred_timing, compute_timing(c.timing).value())
            << debug(edid->preferred_timing);
        EXPECT_EQ(edid->preferred_timing.pixel_clock_hz, c.pixel_clock_hz);
        // The 1000/1001 pull-down lands just below the requested rate.
        EXPECT_GT(edid->preferred_timing.refresh_hz(), 59.9);
        EXPECT_LT(edid->preferred_timing.refresh_hz(), 60.0);
    }
}

TEST(EdidParse, RefreshRateOfScreenA) {
    const auto edid = parse(build_test_screen_edid(kScreenA).value());
    ASSERT_TRUE(edid.has_value());
    // 56 060 000 Hz / (1184 x 790).
    EXPECT_NEAR(edid->preferred_timing.refresh_hz(), 59.934143, 1e-6);
}

// Screen A's image, damaged one way per case.
TEST(EdidParse, MalformedInput) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::optional<ParseError> error;             // set: the bytes cannot be parsed
        std::vector<Nonconformity> nonconformities;  // otherwise: what is listed
    };
    // The number beside a problem is a block index: 0 is the base block. For MissingExtensions it
    // is the first absent block, not how many are absent: with one extension present, announcing
    // two or three gives 2 both times.
    const Case cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }, ParseError::TooShort, {}},
        {"127 bytes", [](Bytes& b) { b.resize(127); }, ParseError::TooShort, {}},
        {"first header byte", [](Bytes& b) { b[0] = 0x01; }, ParseError::BadHeader, {}},
        {"last header byte", [](Bytes& b) { b[7] = 0xFF; }, ParseError::BadHeader, {}},
        {"header only", [](Bytes& b) { b.resize(8); }, ParseError::TooShort, {}},
        {"base block only", [](Bytes& b) { b.resize(128); }, std::nullopt, {}},
        {"trailing partial block", [](Bytes& b) { b.resize(200); }, std::nullopt, {}},
        {"bad checksum",
         [](Bytes& b) { b[127] ^= 0x01; },
         std::nullopt,
         {{Problem::BadChecksum, 0}}},
        {"one extension announced, none present",
         [](Bytes& b) {
             b.resize(128);
             b[126] = 1;
             // Byte 126 is part of the checksummed block, so without this BadChecksum would be
             // listed as well.
             fix_checksum(b);
         },
         std::nullopt,
         {{Problem::MissingExtensions, 1}}},
        {"two extensions announced, one present",
         [](Bytes& b) {
             b[126] = 2;
             fix_checksum(b);
         },
         std::nullopt,
         {{Problem::MissingExtensions, 2}}},
        {"extension with bad checksum",
         [](Bytes& b) {
             b[126] = 1;
             fix_checksum(b);
             b[128] = 0x02;
         },
         std::nullopt,
         {{Problem::BadChecksum, 1}}},
        {"manufacturer letter 0",
         [](Bytes& b) {
             // The low two bits of byte 8 are the top of the second letter. Keeping them at 01
             // leaves 'K' (01011) intact, so only the first letter is out of range.
             b[8] = 0x01;  // first letter 0, second 'K', third 'R'
             fix_checksum(b);
         },
         std::nullopt,
         {{Problem::InvalidManufacturerId, 0}}},
        {"manufacturer reserved bit",
         [](Bytes& b) {
             // Sets only the top bit, which belongs to none of the three letters; they still spell
             // ZKR.
             b[8] |= 0x80;
             fix_checksum(b);
         },
         std::nullopt,
         {{Problem::InvalidManufacturerId, 0}}},
        {"version 2",
         [](Bytes& b) {
             b[18] = 2;
             fix_checksum(b);
         },
         std::nullopt,
         {{Problem::UnsupportedVersion, 0}}},
        {"several faults at once",
         [](Bytes& b) {
             b[18] = 2;
             // The version goes from 1 to 2 and the count from 0 to 3, so the block now sums to 4
             // modulo 256. The expected list is compared in order: checksum, version, extensions.
             b[126] = 3;  // checksum left stale
         },
         std::nullopt,
         {{Problem::BadChecksum, 0},
          {Problem::UnsupportedVersion, 0},
          {Problem::MissingExtensions, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so no edit carries over to the next.
        Bytes b = bytes_of(build_test_screen_edid(kScreenA).value());
        c.damage(b);
        const auto edid = parse(b);
        if (c.error) {
            ASSERT_FALSE(edid.has_value());
            EXPECT_EQ(edid.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(edid.has_value()) << debug(edid.error());
        EXPECT_EQ(edid->nonconformities, c.nonconformities);
        // What can still be read is read.
        EXPECT_EQ(edid->monitor_name, "Screen A");
        EXPECT_EQ(edid->preferred_timing.h_active, 1024);
    }
}

TEST(EdidParse, ReadsNoFurtherThanTheSpanItIsGiven) {
    // Two valid blocks in memory, but the caller hands over only the first one while its
    // extension count announces the second.
    Bytes b = bytes_of(build_test_screen_edid(kScreenA).value());
    b[126] = 1;
    fix_checksum(b);
    // Parsing both blocks first shows that the bytes themselves conform, so the problem found
    // below comes from the shorter span alone.
    const auto whole = parse(b);
    ASSERT_TRUE(whole.has_value());
    EXPECT_TRUE(whole->conforms());
    const auto first = parse(std::span<const std::uint8_t>(b).first(128));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->nonconformities,
              (std::vector<Nonconformity>{{Problem::MissingExtensions, 1}}));
}

TEST(EdidParse, CheckedParseRefusesOnlyABadBaseChecksum) {
    Bytes good = bytes_of(build_test_screen_edid(kScreenB).value());
    EXPECT_TRUE(parse_checked(good).has_value());

    Bytes bad_base = good;
    // Flipping one bit shifts the sum by 16, so it can't still be 0 modulo 256. The header is
    // untouched.
    bad_base[20] ^= 0x10;
    const auto refused = parse_checked(bad_base);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ParseError::BadChecksum);

    Bytes bad_extension = good;
    bad_extension[126] = 1;
    fix_checksum(bad_extension);
    // Byte 200 lies in block 1, so the base checksum repaired above stays valid.
    bad_extension[200] = 0x55;
    const auto accepted = parse_checked(bad_extension);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->nonconformities, (std::vector<Nonconformity>{{Problem::BadChecksum, 1}}));

    // 128 zero bytes sum to 0, so the checksum holds and only the header can be the cause.
    const auto header = parse_checked(Bytes(128, 0));
    ASSERT_FALSE(header.has_value());
    EXPECT_EQ(header.error(), ParseError::BadHeader);
}

class EdidDescriptors : public ::testing::Test {
  protected:
    // Screen A with its descriptors replaced per test.
    Bytes b = bytes_of(build_test_screen_edid(kScreenA).value());

    // Repairs only the base block's checksum, which covers all four descriptor slots, so tests can
    // edit them freely before calling this.
    Edid parsed() {
        fix_checksum(b);
        auto edid = parse(b);
        EXPECT_TRUE(edid.has_value());
        EXPECT_TRUE(edid->conforms());
        return edid.value_or(Edid{});
    }
};

TEST_F(EdidDescriptors, FirstNameAndSerialTextWinWhereverTheySit) {
    // The newline and the padding after it are not part of the text that is read back.
    put_text_descriptor(b, 1, 0xFF, "SN-0042\n");
    put_text_descriptor(b, 2, 0xFC, "Bench\n");
    put_text_descriptor(b, 3, 0xFC, "Second name\n");
    const auto edid = parsed();
    EXPECT_EQ(edid.monitor_name, "Bench");
    EXPECT_EQ(edid.serial_text, "SN-0042");
}

TEST_F(EdidDescriptors, TextWithoutTerminatorKeepsAllThirteenBytes) {
    put_text_descriptor(b, 1, 0xFC, "ABCDEFGHIJKLM");
    EXPECT_EQ(parsed().monitor_name, "ABCDEFGHIJKLM");
}

TEST_F(EdidDescriptors, TextThatIsNotUtf8IsMadeValid) {
    // Monitors write Latin-1 or code page 437 into these ASCII fields.
    put_text_descriptor(b, 1, 0xFF,
                        "SN\xB0"
                        "42\n");
    // This text fills the 13 bytes exactly. Each invalid byte becomes the three-byte U+FFFD, so
    // the name read back is 16 bytes long.
    put_text_descriptor(b, 2, 0xFC, "Moniteur \xE9t\xE9\n");
    const auto edid = parsed();
    EXPECT_EQ(edid.monitor_name, "Moniteur \xEF\xBF\xBDt\xEF\xBF\xBD");
    EXPECT_EQ(edid.serial_text,
              "SN\xEF\xBF\xBD"
              "42");
}

TEST_F(EdidDescriptors, NoNameDescriptorMeansNoName) {
    // Slot 1 holds the built image's name, so overwriting it with another tag removes the only
    // one.
    put_text_descriptor(b, 1, 0x10, "");
    const auto edid = parsed();
    EXPECT_EQ(edid.monitor_name, std::nullopt);
    EXPECT_EQ(edid.serial_text, std::nullopt);
    EXPECT_TRUE(edid.has_preferred_timing());
}

TEST_F(EdidDescriptors, NoTimingInDescriptorZeroMeansAllZero) {
    put_text_descriptor(b, 0, 0xFE, "ALPHA\n");
    // A timing further down is not the preferred one.
    const Bytes screen_b = bytes_of(build_test_screen_edid(kScreenB).value());
    // Copies Screen B's first descriptor into slot 2, leaving the name in slot 1 in place.
    std::copy(screen_b.begin() + 54, screen_b.begin() + 72, b.begin() + 90);
    const auto edid = parsed();
    EXPECT_FALSE(edid.has_preferred_timing());
    EXPECT_EQ(edid.preferred_timing, DetailedTiming{});
    EXPECT_EQ(edid.monitor_name, "Screen A");
}

}  // namespace
