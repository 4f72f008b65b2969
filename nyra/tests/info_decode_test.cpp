/*
 * Checks how raw device bytes become a DeviceInfo, for the two wire layouts: a 56-byte DDC block
 * and a 64-byte USB-C feature report. Each layout has a fixture that pairs sample bytes with the
 * record they must decode to, and tests alter or cut those bytes to probe enum values and lengths.
 * Captured log lines are part of the contract, since the decoders trace the raw bytes and the
 * fields they read. The last tests feed the two firmware version encodings to their parsers
 * directly.
 */
#include "nyra/device/info_decode.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvik_logger/logger.hpp"

using namespace nyra::device;
using orvik_logger::Level;
using orvik_logger::ScopedCapture;

namespace {

constexpr std::string_view kTarget = "nyra::device::info";

// Joins the parts in order, so a sample can be laid out one field per row and an offset is the sum
// of the row lengths above it.
std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A DDC information block whose every field holds a different, asymmetric value, so a field
// read at the wrong offset, with the wrong width or in the wrong byte order shows up.
class DdcBlock : public ::testing::Test {
  protected:
    // The rows add up to 1 + 4 + 11 + 11 + 11 + 16 + 1 + 1 = 56 bytes. Multi-byte numbers are
    // little-endian: 78 56 34 12 is 0x12345678. Changing the length of a row shifts every field
    // after it.
    std::vector<std::uint8_t> block = cat({
        {0x01},                                                              // Image 1
        {0x78, 0x56, 0x34, 0x12},                                            // silicon_id
        {0xD4, 0xC3, 0xB2, 0xA1, 0x01, 0x02, 0x03, 0x03, 0x02, 0x01, 0x00},  // boot loader
        {0x0D, 0xF0, 0xAD, 0x0B, 0x04, 0x05, 0x06, 0xF4, 0x01, 0x00, 0x00},  // image 1
        {0xEF, 0xBE, 0xAD, 0xDE, 0x07, 0x08, 0x09, 0x70, 0x11, 0x01, 0x00},  // image 2
        {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
         0xF0},  // nyra_id
        {0x03},  // HDMI
        {0xAA},  // not used
    });

    // An 11-byte version holds a 4-byte hash, three single-byte version numbers and a 4-byte
    // build. For the boot loader, D4 C3 B2 A1 gives 0xA1B2C3D4, then 1.2.3, then 03 02 01 00 gives
    // build 0x00010203, or 66051. Build 70000 of image 2 doesn't fit in 16 bits, so a build read
    // too narrowly is noticed.
    static DeviceInfo expected() {
        DeviceInfo info;
        info.active_image = ActiveImage::Image1;
        info.silicon_id = 0x12345678;
        info.bootloader_version = {1, 2, 3, 0x00010203, 0xA1B2C3D4};
        info.fw_version[0] = {4, 5, 6, 500, 0x0BADF00D};
        info.fw_version[1] = {7, 8, 9, 70000, 0xDEADBEEF};
        // The 16 bytes are little-endian as a whole, so the second eight form the upper half.
        info.nyra_id = (static_cast<u128>(0xF00F0E0D0C0B0A09ULL) << 64) | 0x0807060504030201ULL;
        info.unit_type = UnitType::Hdmi;
        return info;
    }
};

TEST_F(DdcBlock, DecodesEveryFieldAtItsOffset) {
    ASSERT_EQ(block.size(), info::ddc_block::kSize);
    const auto decoded = info::from_ddc_vcp(block);
    ASSERT_TRUE(decoded.has_value()) << debug(decoded.error());
    EXPECT_EQ(*decoded, expected()) << debug(*decoded);
    EXPECT_EQ(to_string(decoded->fw_version[1]), "7.8.9 (70000) deadbeef");
}

TEST_F(DdcBlock, ActiveImageAndUnitTypeBytes) {
    struct Case {
        std::uint8_t image_byte;
        ActiveImage image;
        std::uint8_t type_byte;
        UnitType type;
    };
    // The two columns are independent and merely share rows. Image bytes above 2 give Invalid and
    // type bytes outside 1 to 3 give Unknown, but decoding still succeeds: an unrecognised value
    // is data, not an error.
    const Case cases[] = {
        {0, ActiveImage::Bootloader, 0, UnitType::Unknown},
        {1, ActiveImage::Image1, 1, UnitType::Usbc},
        {2, ActiveImage::Image2, 2, UnitType::MiniDisplayPort},
        {3, ActiveImage::Invalid, 3, UnitType::Hdmi},
        {0x80, ActiveImage::Invalid, 4, UnitType::Unknown},
        {0xFF, ActiveImage::Invalid, 0xFF, UnitType::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "image byte " << int(c.image_byte) << ", type byte " << int(c.type_byte));
        // The fixture's block is changed in place. Both bytes are rewritten on every pass, so
        // nothing carries over from the case before.
        block[info::ddc_block::kActiveImage] = c.image_byte;
        block[info::ddc_block::kUnitType] = c.type_byte;
        const auto decoded = info::from_ddc_vcp(block);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->active_image, c.image);
        EXPECT_EQ(decoded->unit_type, c.type);
        EXPECT_EQ(decoded->silicon_id, expected().silicon_id);  // neighbours untouched
    }
}

TEST_F(DdcBlock, WrongLengthIsRejectedWithTheCountLogged) {
    // 55 and 57 sit on either side of the required 56, so a longer block is refused just like a
    // short one.
    for (const std::size_t length : {0U, 1U, 55U, 57U, 64U}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> data = block;
        data.resize(length, 0x01);
        // Created anew for each length, so a message logged for an earlier length can't satisfy
        // the check.
        ScopedCapture capture;
        const auto decoded = info::from_ddc_vcp(data);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), DeviceAccessError::of(DeviceAccessError::Kind::DataInvalid));
        EXPECT_TRUE(capture.contains(
            kTarget, Level::Error,
            fmt::format("Can't build DeviceInfoDdcVcp from {} bytes, expected 56 bytes", length)));
        EXPECT_FALSE(capture.contains_text("active_image"));  // nothing decoded
    }
}

TEST_F(DdcBlock, TracesTheBytesAndEveryField) {
    ScopedCapture capture;
    ASSERT_TRUE(info::from_ddc_vcp(block).has_value());
    const std::string raw = "Raw bytes (56): [1, 120, 86, 52, 18, 212,";
    // The lines are looked up one by one, so their order isn't checked. Hashes are printed without
    // padding: 0x0BADF00D appears as badf00d.
    const std::pair<Level, std::string> expected_lines[] = {
        {Level::Trace, "Attempting to form DeviceInfo from bytes"},
        {Level::Trace, "active_image_byte: 1"},
        {Level::Trace, "active_image: Image 1"},
        {Level::Trace, "silicon_id: 0x12345678"},
        {Level::Trace, "Parsing firmware bytes: [212, 195, 178, 161, 1, 2, 3, 3, 2, 1, 0]"},
        {Level::Trace, "bootloader_version: 1.2.3 (66051) a1b2c3d4"},
        {Level::Trace, "fw_version[0]: 4.5.6 (500) badf00d"},
        {Level::Trace, "fw_version[1]: 7.8.9 (70000) deadbeef"},
        {Level::Trace, "nyra_id: " + to_decimal(expected().nyra_id)},
        {Level::Trace, "unit_type: HDMI"},
    };
    for (const auto& [level, text] : expected_lines)
        EXPECT_TRUE(capture.contains(kTarget, level, text)) << text;
    // Only the start of the dump is compared, which covers the count, the image byte, the silicon
    // ID and the first byte of the boot loader version.
    EXPECT_TRUE(capture.contains_text(raw));
}

// Feature report 0xE0 with the unused bytes set to 0xEE, so reading one of them instead of a
// field changes the result.
class UsbcReport : public ::testing::Test {
  protected:
    // Counting the rows, the active image is at offset 4, the silicon ID at 8, the boot loader at
    // 12, image 1 at 20, image 2 at 28 and nyra_id at 44 to 51. The remaining bytes bring the
    // report to 64.
    std::vector<std::uint8_t> report = cat({
        {0xE0, 0xEE, 0xEE, 0xEE},
        {0x02, 0xEE, 0xEE, 0xEE},                          // Image 2
        {0x44, 0x33, 0x22, 0x11},                          // silicon_id
        {0xBB, 0x00, 0x02, 0x14},                          // boot loader 1.4.2 (187)
        {0xEE, 0xEE, 0xEE, 0xEE},                          //
        {0x34, 0x12, 0x07, 0xA3},                          // image 1: 10.3.7 (4660)
        {0xEE, 0xEE, 0xEE, 0xEE},                          //
        {0xFF, 0xFF, 0xFF, 0xFF},                          // image 2: 15.15.255 (65535)
        std::vector<std::uint8_t>(12, 0xEE),               //
        {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},  // nyra_id, top bit set
        std::vector<std::uint8_t>(12, 0xEE),
    });

    // The packed version has no room for a hash, so the last member is 0. The unit type has no
    // byte in the sample: this decoder sets it to Usbc by itself.
    static DeviceInfo expected() {
        DeviceInfo info;
        info.unit_type = UnitType::Usbc;
        info.active_image = ActiveImage::Image2;
        info.silicon_id = 0x11223344;
        info.bootloader_version = {1, 4, 2, 187, 0};
        info.fw_version[0] = {10, 3, 7, 0x1234, 0};
        info.fw_version[1] = {15, 15, 255, 0xFFFF, 0};
        info.nyra_id = 0xEFCDAB8967452301ULL;  // zero-extended, not sign-extended
        return info;
    }
};

TEST_F(UsbcReport, DecodesEveryFieldAtItsOffset) {
    ASSERT_EQ(report.size(), info::usbc_report::kSize);
    const auto decoded = info::from_usbc_report(report);
    ASSERT_TRUE(decoded.has_value()) << debug(decoded.error());
    EXPECT_EQ(*decoded, expected()) << debug(*decoded);
    EXPECT_EQ(decoded->nyra_id >> 64, 0U);
}

TEST_F(UsbcReport, ShortBuffersFailToReadDeviceInfo) {
    const auto failure =
        DeviceAccessError::from(UsbcError{UsbcError::Kind::FailedToReadDeviceInfo, {}});
    // Every length cuts into a different field; 52 is the first length that holds them all.
    for (const std::size_t length : {0U, 1U, 4U, 5U, 8U, 11U, 12U, 15U, 23U, 31U, 44U, 51U}) {
        SCOPED_TRACE(length);
        const std::span<const std::uint8_t> cut(report.data(), length);
        const auto decoded = info::from_usbc_report(cut);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), failure);
        EXPECT_EQ(to_string(decoded.error()), "Nyra USB-C error: Error reading device info");
    }
    // The bytes after nyra_id hold no field, so a report cut there still decodes in full. The DDC
    // decoder, by contrast, insists on its exact length.
    for (const std::size_t length : {52U, 63U}) {
        SCOPED_TRACE(length);
        const auto decoded = info::from_usbc_report(std::span(report.data(), length));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, expected());
    }
}

TEST_F(UsbcReport, TracesTheBytesAndEveryField) {
    ScopedCapture capture;
    ASSERT_TRUE(info::from_usbc_report(report).has_value());
    const char* expected_lines[] = {
        "Attempting to form DeviceInfo from bytes",
        "active_image_byte: 2",
        "active_image: Image 2",
        "silicon_id: 0x11223344",
        "Parsing firmware bytes: [187, 0, 2, 20]",
        "bootloader_version: 1.4.2 (187) 0",
        "fw_version[0]: 10.3.7 (4660) 0",
        "fw_version[1]: 15.15.255 (65535) 0",
        "nyra_id: 17279655951921914625",
        "unit_type: USB-C",
    };
    for (const char* text : expected_lines)
        EXPECT_TRUE(capture.contains(kTarget, Level::Trace, text)) << text;
    // This dump has no byte count in its heading, unlike the DDC one.
    EXPECT_TRUE(capture.contains_text("Raw bytes: [224, 238, 238, 238, 2,"));
}

TEST(FirmwareVersionForms, PackedForm) {
    struct Case {
        std::array<std::uint8_t, 4> bytes;
        FirmwareVersion version;
        const char* display;
    };
    // The first two bytes are the build, low byte first, the third is the patch number, and the
    // fourth holds major in its high half and minor in its low half: 0x14 is 1.4. The rows with
    // 0xF0 and 0x0F would show the halves being swapped.
    const Case cases[] = {
        {{0xBB, 0x00, 0x02, 0x14}, {1, 4, 2, 187, 0}, "1.4.2 (187) 0"},
        {{0x00, 0x00, 0x00, 0x00}, {0, 0, 0, 0, 0}, "0.0.0 (0) 0"},
        {{0x34, 0x12, 0x09, 0xF0}, {15, 0, 9, 0x1234, 0}, "15.0.9 (4660) 0"},
        {{0xFF, 0xFF, 0xFF, 0x0F}, {0, 15, 255, 65535, 0}, "0.15.255 (65535) 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        const auto v = info::firmware_version_from_packed(c.bytes);
        EXPECT_EQ(v, c.version);
        EXPECT_EQ(to_string(v), c.display);
    }
}

TEST(FirmwareVersionForms, ElevenByteForm) {
    struct Case {
        std::array<std::uint8_t, 11> bytes;
        FirmwareVersion version;
        const char* display;
    };
    // The last row fills all eleven bytes: EF BE AD DE is the hash 0xDEADBEEF, 255, 50 and 10 are
    // the version, and 78 56 34 12 is build 0x12345678, printed in decimal as 305419896.
    const Case cases[] = {
        {{0x2B, 0x1A, 0, 0, 1, 4, 2, 0xBB, 0, 0, 0}, {1, 4, 2, 187, 0x1A2B}, "1.4.2 (187) 1a2b"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, "0.0.0 (0) 0"},
        {{0xEF, 0xBE, 0xAD, 0xDE, 255, 50, 10, 0x78, 0x56, 0x34, 0x12},
         {255, 50, 10, 0x12345678, 0xDEADBEEF},
         "255.50.10 (305419896) deadbeef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        // Must exist before the parser runs, because the check below looks for the line that the
        // parser logs.
        ScopedCapture capture;
        const auto v = info::firmware_version_from_ddc(c.bytes);
        EXPECT_EQ(v, c.version);
        EXPECT_EQ(to_string(v), c.display);
        EXPECT_TRUE(capture.contains_text("Parsing firmware bytes: ["));
    }
}

}  // namespace
