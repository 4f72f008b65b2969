/*
 * Builds 128-byte EDID base blocks in memory: a template image is filled in by setters for the
 * vendor fields, the monitor name and the preferred timing. Each setter finishes its checks before
 * its first write and renews the checksum last, so a refused call leaves the image as it was and
 * an accepted one leaves it consistent. The setters write separate bytes, so they can run in any
 * order. The name goes into descriptor 1 and the timing into descriptor 0, and a slot that holds
 * another kind of descriptor is refused. The two build functions at the end chain the setters and
 * pass on the first error.
 */
#include "edid/builder.hpp"

#include <algorithm>
#include <cmath>

#include "layout.hpp"
#include "orvik_logger/logger.hpp"

namespace edid {

namespace {

using namespace layout;

inline constexpr std::string_view kLogTarget = "edid";

constexpr std::uint8_t kVersion1 = 1;
constexpr std::uint8_t kRevision4 = 4;
// Digital input, 8 bits per colour, DisplayPort.
constexpr std::uint8_t kDigitalInput8BitDisplayPort = 0xA5;
// Gamma 2.2, stored as gamma x 100 - 100.
constexpr std::uint8_t kGamma22 = 0x78;
// Established timings II: 1024 x 768 at 60 Hz.
constexpr std::uint8_t kEstablished1024x768At60 = 0x08;
// An unused standard timing.
constexpr std::uint8_t kUnusedStandardTiming = 0x01;

// The fixed timing parts; only the active sizes, the vertical blanking and the clock vary.
constexpr std::uint16_t kHBlanking = 160;
// Front porch and sync take 48 + 32 = 80 of the 160 blanking pixels; the other 80 are the back
// porch. Raising either one must keep the sum within kHBlanking.
constexpr std::uint16_t kHFrontPorch = 48;
constexpr std::uint16_t kHSyncWidth = 32;
constexpr std::uint16_t kVFrontPorch = 3;
constexpr std::uint16_t kVSyncWidth = 4;
// Equals kVFrontPorch + kVSyncWidth (3 + 4), so both fit into the blanking even when the computed
// line count is smaller.
constexpr std::uint16_t kMinVBlanking = 7;
// Vertical blanking time the blanking-line rule aims for, in seconds.
constexpr double kVBlankSeconds = 0.00046;
// Digital separate sync, hsync positive, vsync negative, progressive.
constexpr std::uint8_t kTimingFlags = 0x1A;
// Image size bytes 21-22 hold centimetres in one byte each.
constexpr std::uint16_t kMaxSizeMm = 2559;
// The descriptor keeps the pixel clock in 16 bits of 10 kHz units, so 65535 units, or 655.35 MHz,
// is the highest clock it can hold.
constexpr std::uint32_t kMaxClockUnits = 0xFFFF;

// A chromaticity coordinate as its 10-bit binary fraction, rounded half a thousandth up and
// then truncated, which turns the usual three-decimal values into the codes monitors carry.
constexpr unsigned chroma_code(double value) {
    // For 0.64 this is 0.6405 x 1024 = 655.87, cut to 655.
    return static_cast<unsigned>((value + 0.0005) * 1024.0);
}

// Red, green, blue and white point (x, y) of sRGB.
constexpr std::array<unsigned, 8> kChroma{
    chroma_code(0.64), chroma_code(0.33), chroma_code(0.30),   chroma_code(0.60),
    chroma_code(0.15), chroma_code(0.06), chroma_code(0.3127), chroma_code(0.329),
};

// Bytes 25-34: two bytes of low bit pairs (red x, red y, green x, green y; then blue and
// white), then the high eight bits of each coordinate in the same order.
constexpr std::array<std::uint8_t, 10> chromaticity_bytes() {
    std::array<std::uint8_t, 10> out{};
    // With red x = 655, the low two bits (3) go to bits 7-6 of the first byte and the high eight
    // (163) to the third byte. The shift runs 6, 4, 2, 0 and starts again at 6 for blue x, which
    // opens the second byte.
    for (std::size_t i = 0; i < kChroma.size(); ++i) {
        const unsigned low = kChroma[i] & 0x3U;
        const auto shift = static_cast<unsigned>(6 - 2 * (i % 4));
        out[i / 4] = static_cast<std::uint8_t>(out[i / 4] | low << shift);
        out[2 + i] = static_cast<std::uint8_t>(kChroma[i] >> 2);
    }
    return out;
}

// Has to run after the last write to the base block, as any later change makes byte 127 stale. The
// old checksum does not matter, because checksum_for leaves that byte out of its sum.
void update_checksum(Image& image) {
    const MutableBlock base(image.data(), kBlockSize);
    put_u8<kChecksum>(base, checksum_for(Block(base)));
}

// The starting point for a new builder: a block with header, version, colour data and checksum,
// but no vendor, name or timing yet.
Image fresh_image() {
    Image image{};
    const MutableBlock base(image.data(), kBlockSize);
    std::ranges::copy(kHeaderBytes, base.begin() + kHeader);
    put_u8<kVersion>(base, kVersion1);
    put_u8<kRevision>(base, kRevision4);
    put_u8<kVideoInput>(base, kDigitalInput8BitDisplayPort);
    put_u8<kGamma>(base, kGamma22);
    std::ranges::copy(chromaticity_bytes(), base.begin() + kChromaticity);
    put_u8<kEstablishedTimings + 1>(base, kEstablished1024x768At60);
    std::fill_n(base.begin() + kStandardTimings, 2 * kStandardTimingCount, kUnusedStandardTiming);
    // Marks all four descriptors as dummies. The setters take a dummy for a free slot; without the
    // tag, kind_of would give Other and they would answer SlotInUse.
    for (const auto d : descriptors(base)) put_u8<descriptor::kTag>(d, descriptor::kTagDummy);
    update_checksum(image);
    return image;
}

// Lower case is refused too: the packing in set_vendor_data relies on c - 'A' + 1 lying in 1..26,
// which fits five bits.
bool is_letter(char c) {
    return c >= 'A' && c <= 'Z';
}

}  // namespace

// Derives a full timing from size and rate: horizontal blanking, porches and sync widths are
// fixed, the vertical blanking follows from the rate, and the pixel clock follows from the totals.
// The range checks here are what lets encode_timing store the result without cutting bits.
std::expected<DetailedTiming, BuildError> compute_timing(const TimingRequest& request) {
    const auto refuse = [&](std::string_view why) {
        ORVIK_WARN(kLogTarget, "Refusing timing {}x{} ({}mm x {}mm) at {} Hz: {}", request.width,
                   request.height, request.width_mm, request.height_mm, request.refresh_hz, why);
        return std::unexpected(BuildError::TimingOutOfRange);
    };
    if (request.width == 0 || request.width > timing::kMax12Bits || request.height == 0 ||
        request.height > timing::kMax12Bits) {
        return refuse("resolution outside 1..4095");
    }
    // Up to 2559 mm the size in whole centimetres is at most 255 and fits its byte; it also fits
    // the 12-bit millimetre fields of the descriptor.
    if (request.width_mm > kMaxSizeMm || request.height_mm > kMaxSizeMm) {
        return refuse("image size above 2559 mm");
    }
    const double rate = request.refresh_hz;
    // Also refuses NaN, for which every comparison is false.
    if (!(rate > 0 && std::isfinite(rate) && 1.0 / rate - kVBlankSeconds > 0)) {
        return refuse("refresh rate outside (0, 2173] Hz");
    }

    // Time left for one active line once the blanking time is taken off the frame. For 1024x768 at
    // 60 Hz that is (16.667 ms - 0.46 ms) / 768, about 21.1 microseconds.
    const double line_time = (1.0 / rate - kVBlankSeconds) / request.height;
    // Counts the lines needed to cover the blanking time: 460 / 21.1 is about 21.8, so floor + 1
    // gives 22. An exact quotient still gets one line more.
    const double blank_lines = std::floor(kVBlankSeconds / line_time) + 1;
    // Must come before the cast below, since converting a double that does not fit the 16-bit type
    // is undefined behaviour.
    if (blank_lines > timing::kMax12Bits) return refuse("vertical blanking too long");
    const auto v_blanking = std::max(kMinVBlanking, static_cast<std::uint16_t>(blank_lines));

    DetailedTiming t;
    t.h_active = request.width;
    t.h_blanking = kHBlanking;
    t.h_front_porch = kHFrontPorch;
    t.h_sync_width = kHSyncWidth;
    t.v_active = request.height;
    t.v_blanking = v_blanking;
    t.v_front_porch = kVFrontPorch;
    t.v_sync_width = kVSyncWidth;
    t.width_mm = request.width_mm;
    t.height_mm = request.height_mm;
    t.flags = kTimingFlags;

    // Whole kHz first, then the 1000/1001 pull-down in integers so no rounding creeps in.
    const double khz = std::floor(static_cast<double>(t.h_total()) *
                                  static_cast<double>(t.v_total()) * rate / 1000.0);
    // For 1024x768 at 60 Hz the totals are 1184 x 790, giving 56121 kHz; after the pull-down and
    // the cut to 10 kHz units, 5606 units or 56.06 MHz remain. The product needs 64 bits: 56121 x
    // 1000 x 1000 is already past the 32-bit range.
    const auto clock_hz = static_cast<std::uint64_t>(khz) * 1000 * 1000 / 1001;
    const std::uint64_t units = clock_hz / timing::kClockUnitHz;
    // Zero units must be refused because a zero clock marks a display descriptor, so the slot
    // would no longer read as a timing.
    if (units == 0 || units > kMaxClockUnits)
        return refuse("pixel clock outside 10 kHz..655.35 MHz");
    t.pixel_clock_hz = static_cast<std::uint32_t>(units * timing::kClockUnitHz);
    return t;
}

EdidBuilder::EdidBuilder() : image_(fresh_image()) {}

// Starts from an existing image instead of the template. Its descriptors 0 and 1 then decide
// whether the timing and name setters may write.
EdidBuilder EdidBuilder::from_image(const Image& image) {
    return EdidBuilder(image);
}

std::expected<void, BuildError> EdidBuilder::set_vendor_data(const VendorData& vendor) {
    const auto id = vendor.manufacturer_id;
    if (id.size() != 3 || !std::ranges::all_of(id, is_letter)) {
        ORVIK_WARN(kLogTarget, "Refusing manufacturer ID {:?}", id);
        return std::unexpected(BuildError::InvalidManufacturerId);
    }
    // The year is stored as an offset in one byte, so 1990..2245 can be expressed; 2020 is stored
    // as 30.
    if (vendor.year < kYearBase || vendor.year > kYearBase + 255) {
        ORVIK_WARN(kLogTarget, "Refusing year of manufacture {}", vendor.year);
        return std::unexpected(BuildError::YearOutOfRange);
    }
    std::uint16_t packed = 0;
    for (const char c : id) {
        // Shifts earlier letters up by five bits per step, so "ABC" becomes 1 << 10 | 2 << 5 | 3 =
        // 0x0443. Three letters fill 15 bits, which leaves the reserved top bit clear.
        packed = static_cast<std::uint16_t>(packed << kLetterBits | (c - 'A' + 1));
    }
    const MutableBlock base(image_.data(), kBlockSize);
    put_u16_be<kManufacturerId>(base, packed);
    put_u16_le<kProductCode>(base, vendor.product_code);
    put_u32_le<kSerial>(base, vendor.serial);
    put_u8<kWeek>(base, vendor.week);
    put_u8<kYear>(base, static_cast<std::uint8_t>(vendor.year - kYearBase));
    update_checksum(image_);
    return {};
}

// Writes the name into descriptor 1, replacing a dummy or an earlier name. Names longer than 13
// bytes are cut without an error.
std::expected<void, BuildError> EdidBuilder::set_monitor_name(std::string_view name) {
    const MutableBlock base(image_.data(), kBlockSize);
    const auto slot = descriptors(base)[1];
    const auto kind = kind_of(descriptor::View(slot));
    if (kind != DescriptorKind::Dummy && kind != DescriptorKind::MonitorName) {
        ORVIK_WARN(kLogTarget, "Not writing monitor name {:?}: descriptor 1 is in use", name);
        return std::unexpected(BuildError::SlotInUse);
    }
    // Clears the pixel clock bytes as well; were they non-zero, kind_of would take the descriptor
    // for a detailed timing whatever its tag.
    std::ranges::fill(slot, std::uint8_t{0});
    put_u8<descriptor::kTag>(slot, descriptor::kTagMonitorName);
    const auto text = slot.subspan<descriptor::kText, descriptor::kTextSize>();
    std::ranges::fill(text, descriptor::kTextPad);
    const std::size_t n = std::min(name.size(), text.size());
    std::ranges::copy(name.substr(0, n), text.begin());
    // "ABC" is stored as its three letters, one 0x0A and nine spaces. A name of 13 bytes or more
    // fills the field and has no terminator, which descriptor_text accepts.
    if (n < text.size()) text[n] = descriptor::kTextEnd;  // n < 13 == extent: in range
    update_checksum(image_);
    return {};
}

std::expected<void, BuildError> EdidBuilder::set_detailed_timing(const TimingRequest& request) {
    const MutableBlock base(image_.data(), kBlockSize);
    const auto slot = descriptors(base)[0];
    const auto kind = kind_of(descriptor::View(slot));
    if (kind != DescriptorKind::Dummy && kind != DescriptorKind::DetailedTiming) {
        ORVIK_WARN(kLogTarget, "Not writing detailed timing: descriptor 0 is in use");
        return std::unexpected(BuildError::SlotInUse);
    }
    // Computed before anything is written, so a refused request leaves descriptor 0, the feature
    // bits and the size bytes alone.
    const auto timing = compute_timing(request);
    if (!timing) return std::unexpected(timing.error());
    encode_timing(*timing, slot);
    // Ors the bit in, so that the other feature bits of an image taken over by from_image survive.
    put_u8<kFeatures>(base, static_cast<std::uint8_t>(u8<kFeatures>(Block(base)) |
                                                      kFeaturePreferredTimingNative));
    // Whole centimetres, rounded down: 345 mm is stored as 34, while the descriptor keeps the
    // exact millimetres.
    put_u8<kImageWidthCm>(base, static_cast<std::uint8_t>(request.width_mm / 10));
    put_u8<kImageHeightCm>(base, static_cast<std::uint8_t>(request.height_mm / 10));
    update_checksum(image_);
    return {};
}

// Uses the same size and refresh constants as build_test_screen_edid, so both describe the same
// screen. Change them together.
SimpleScreen simple_screen(const TestScreen& screen) {
    return SimpleScreen{{screen.width, screen.height}, kTestScreenSizeMm, kTestScreenRefreshHz};
}

// Returns an image only when all three setters succeed; the first refusal ends the build with that
// setter's error.
std::expected<Image, BuildError> build_test_screen_edid(const TestScreen& screen) {
    EdidBuilder builder;
    const auto vendor = builder.set_vendor_data({
        .manufacturer_id = kStationManufacturerId,
        .product_code = static_cast<std::uint16_t>(screen.product_id),
        .serial = screen.serial,
        .week = 0,
        .year = kTestScreenYear,
    });
    if (!vendor) return std::unexpected(vendor.error());
    const auto name = builder.set_monitor_name(screen.name);
    if (!name) return std::unexpected(name.error());
    const auto timing = builder.set_detailed_timing({
        .width = screen.width,
        .height = screen.height,
        .width_mm = kTestScreenSizeMm.width,
        .height_mm = kTestScreenSizeMm.height,
        .refresh_hz = kTestScreenRefreshHz,
    });
    if (!timing) return std::unexpected(timing.error());
    return builder.image();
}

// Unlike the test screen build, size and refresh rate come from the caller here, so an unusual
// screen can be refused with TimingOutOfRange.
std::expected<Image, BuildError> build_usbc_edid(const SimpleScreen& screen, std::uint32_t serial,
                                                 std::uint16_t product_code) {
    EdidBuilder builder;
    const auto name = builder.set_monitor_name(kUsbcMonitorName);
    if (!name) return std::unexpected(name.error());
    const auto vendor = builder.set_vendor_data({
        .manufacturer_id = kStationManufacturerId,
        .product_code = product_code,
        .serial = serial,
        .week = 0,
        .year = kUsbcEdidYear,
    });
    if (!vendor) return std::unexpected(vendor.error());
    const auto timing = builder.set_detailed_timing({
        .width = screen.res.width,
        .height = screen.res.height,
        .width_mm = screen.size.width,
        .height_mm = screen.size.height,
        .refresh_hz = static_cast<double>(screen.refresh),
    });
    if (!timing) return std::unexpected(timing.error());
    return builder.image();
}

}  // namespace edid
