/*
 * Translates between the raw bytes of an EDID block and typed values: checksums, descriptor kinds,
 * descriptor text and detailed timings. Callers use kind_of first to learn what an 18-byte
 * descriptor holds, then pick the matching decoder. decode_timing and encode_timing mirror each
 * other, so a change to one bit position has to be made in both. The functions keep no state, and
 * their fixed-size spans make length checks at run time unnecessary.
 */
#include "layout.hpp"

#include <algorithm>
#include <numeric>

#include "orvik_core/utf8.hpp"

namespace edid {

// Both totals become double before they are multiplied, as the product of two large totals would
// not fit 32 bits. A clock of 56060000 with totals 1184 x 790 gives about 59.93 Hz.
double DetailedTiming::refresh_hz() const {
    const double frame = static_cast<double>(h_total()) * static_cast<double>(v_total());
    return frame == 0 ? 0.0 : static_cast<double>(pixel_clock_hz) / frame;
}

}  // namespace edid

namespace edid::layout {

namespace {
// The sum of 128 bytes is at most 32640, so it cannot overflow.
unsigned block_sum(Block block) {
    return std::accumulate(block.begin(), block.end(), 0U);
}
}  // namespace

std::uint8_t checksum_for(Block block) {
    // Takes the stored checksum out again, so the result is the same whether byte 127 is unset,
    // stale or already right.
    const unsigned sum_without = block_sum(block) - u8<kChecksum>(block);
    // A sum of 1000 leaves 232, so the byte is 24 and the total 1024. A remainder of 0 gives 256,
    // which the outer % turns into 0.
    return static_cast<std::uint8_t>((256U - (sum_without % 256U)) % 256U);
}

// Byte 127 is part of this sum, unlike in checksum_for.
bool checksum_ok(Block block) {
    return block_sum(block) % 256U == 0;
}

DescriptorKind kind_of(descriptor::View d) {
    // The clock has to be tested before the tag: in a detailed timing byte 3 is the low byte of
    // the horizontal blanking, so a blanking of 252 pixels would otherwise read as the
    // monitor-name tag 0xFC.
    if (u16_le<descriptor::kPixelClock>(d) != 0) return DescriptorKind::DetailedTiming;
    switch (u8<descriptor::kTag>(d)) {
        case descriptor::kTagDummy:
            return DescriptorKind::Dummy;
        case descriptor::kTagMonitorName:
            return DescriptorKind::MonitorName;
        case descriptor::kTagSerialText:
            return DescriptorKind::SerialText;
        default:
            return DescriptorKind::Other;
    }
}

std::string descriptor_text(descriptor::View d) {
    const auto text = d.subspan<descriptor::kText, descriptor::kTextSize>();
    // Without a terminator this is the end of the field, so all 13 bytes are kept, trailing spaces
    // included.
    const auto end = std::ranges::find(text, descriptor::kTextEnd);
    // The text comes from the monitor and is meant to be ASCII; anything else a monitor puts
    // there is made valid UTF-8 here, before it reaches a report or the screen.
    return orvik_core::valid_utf8(std::string(text.begin(), end));
}

// Expects a descriptor that kind_of calls DetailedTiming; the bytes of any other kind would be
// read as numbers without an error.
DetailedTiming decode_timing(descriptor::View d) {
    using namespace timing;
    const unsigned h_high = u8<kHHigh>(d);
    const unsigned v_high = u8<kVHigh>(d);
    const unsigned v_low = u8<kVPorchSyncLow>(d);
    const unsigned porch_high = u8<kPorchSyncHigh>(d);
    const unsigned size_high = u8<kSizeHigh>(d);
    DetailedTiming t;
    // Widened to 32 bits before multiplying; the largest clock, 65535 x 10000 = 655350000, fits.
    t.pixel_clock_hz = std::uint32_t{u16_le<descriptor::kPixelClock>(d)} * kClockUnitHz;
    // A 12-bit value is a low byte plus a nibble of a shared byte. Active 1024 (0x400) with
    // blanking 160 (0x0A0) is stored as 0x00, 0xA0 and the shared byte 0x40.
    t.h_active = static_cast<std::uint16_t>(u8<kHActiveLow>(d) | (h_high >> 4) << 8);
    t.h_blanking = static_cast<std::uint16_t>(u8<kHBlankingLow>(d) | (h_high & 0x0F) << 8);
    t.v_active = static_cast<std::uint16_t>(u8<kVActiveLow>(d) | (v_high >> 4) << 8);
    t.v_blanking = static_cast<std::uint16_t>(u8<kVBlankingLow>(d) | (v_high & 0x0F) << 8);
    t.h_front_porch = static_cast<std::uint16_t>(u8<kHFrontPorchLow>(d) | (porch_high >> 6) << 8);
    t.h_sync_width = static_cast<std::uint16_t>(u8<kHSyncLow>(d) | ((porch_high >> 4) & 0x3) << 8);
    // The vertical porch and sync have six bits: four in the shared low byte and two in
    // porch_high. A porch of 20 is low nibble 4 and upper bits 1, so 4 | 1 << 4.
    t.v_front_porch = static_cast<std::uint16_t>((v_low >> 4) | ((porch_high >> 2) & 0x3) << 4);
    t.v_sync_width = static_cast<std::uint16_t>((v_low & 0x0F) | (porch_high & 0x3) << 4);
    t.width_mm = static_cast<std::uint16_t>(u8<kWidthMmLow>(d) | (size_high >> 4) << 8);
    t.height_mm = static_cast<std::uint16_t>(u8<kHeightMmLow>(d) | (size_high & 0x0F) << 8);
    t.h_border = u8<kHBorder>(d);
    t.v_border = u8<kVBorder>(d);
    t.flags = u8<kFlags>(d);
    return t;
}

void encode_timing(const DetailedTiming& t, descriptor::MutableView d) {
    using namespace timing;
    const auto low = [](unsigned v) { return static_cast<std::uint8_t>(v & 0xFF); };
    // Masking to four bits keeps an oversized value from spilling into the neighbouring field of a
    // shared byte.
    const auto nibble = [](unsigned v) { return v & 0x0FU; };
    std::ranges::fill(d, std::uint8_t{0});
    // Any remainder below 10 kHz is dropped, and a clock under 10 kHz would be stored as zero,
    // which kind_of no longer takes for a timing.
    put_u16_le<descriptor::kPixelClock>(
        d, static_cast<std::uint16_t>(t.pixel_clock_hz / kClockUnitHz));
    put_u8<kHActiveLow>(d, low(t.h_active));
    put_u8<kHBlankingLow>(d, low(t.h_blanking));
    put_u8<kHHigh>(
        d, static_cast<std::uint8_t>(nibble(t.h_active >> 8U) << 4 | nibble(t.h_blanking >> 8U)));
    put_u8<kVActiveLow>(d, low(t.v_active));
    put_u8<kVBlankingLow>(d, low(t.v_blanking));
    put_u8<kVHigh>(
        d, static_cast<std::uint8_t>(nibble(t.v_active >> 8U) << 4 | nibble(t.v_blanking >> 8U)));
    put_u8<kHFrontPorchLow>(d, low(t.h_front_porch));
    put_u8<kHSyncLow>(d, low(t.h_sync_width));
    // A porch of 3 and a sync of 4 give 0x34; the bits above the nibble go into the next byte.
    put_u8<kVPorchSyncLow>(
        d, static_cast<std::uint8_t>(nibble(t.v_front_porch) << 4 | nibble(t.v_sync_width)));
    // Holds the bits that did not fit the three bytes before it. For the builder's fixed porches
    // and sync widths (48, 32, 3, 4) it is zero.
    put_u8<kPorchSyncHigh>(d, static_cast<std::uint8_t>((t.h_front_porch >> 8U & 0x3U) << 6 |
                                                        (t.h_sync_width >> 8U & 0x3U) << 4 |
                                                        (t.v_front_porch >> 4U & 0x3U) << 2 |
                                                        (t.v_sync_width >> 4U & 0x3U)));
    put_u8<kWidthMmLow>(d, low(t.width_mm));
    put_u8<kHeightMmLow>(d, low(t.height_mm));
    put_u8<kSizeHigh>(
        d, static_cast<std::uint8_t>(nibble(t.width_mm >> 8U) << 4 | nibble(t.height_mm >> 8U)));
    put_u8<kHBorder>(d, t.h_border);
    put_u8<kVBorder>(d, t.v_border);
    put_u8<kFlags>(d, t.flags);
}

}  // namespace edid::layout
