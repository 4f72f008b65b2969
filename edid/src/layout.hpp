#pragma once
// Byte layout of an EDID base block and of its 18-byte descriptors, with accessors whose offsets
// are checked when the code is compiled: a fixed-size span plus a constant offset cannot reach
// outside the span. Variable-length input is cut into such spans by BlockReader only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "edid/edid.hpp"

namespace edid::layout {

using Block = std::span<const std::uint8_t, kBlockSize>;
using MutableBlock = std::span<std::uint8_t, kBlockSize>;

inline constexpr std::size_t kHeader = 0;  // 8 bytes
inline constexpr std::array<std::uint8_t, 8> kHeaderBytes{0x00, 0xFF, 0xFF, 0xFF,
                                                          0xFF, 0xFF, 0xFF, 0x00};
inline constexpr std::size_t kManufacturerId = 8;  // u16, big-endian: three 5-bit letters
inline constexpr std::size_t kProductCode = 10;    // u16, little-endian
inline constexpr std::size_t kSerial = 12;         // u32, little-endian
inline constexpr std::size_t kWeek = 16;
inline constexpr std::size_t kYear = 17;  // year - 1990
inline constexpr std::size_t kVersion = 18;
inline constexpr std::size_t kRevision = 19;
inline constexpr std::size_t kVideoInput = 20;
inline constexpr std::size_t kImageWidthCm = 21;
inline constexpr std::size_t kImageHeightCm = 22;
inline constexpr std::size_t kGamma = 23;
inline constexpr std::size_t kFeatures = 24;
inline constexpr std::size_t kChromaticity = 25;        // 10 bytes
inline constexpr std::size_t kEstablishedTimings = 35;  // 3 bytes
inline constexpr std::size_t kStandardTimings = 38;     // 8 x 2 bytes
inline constexpr std::size_t kStandardTimingCount = 8;
inline constexpr std::size_t kDescriptors = 54;  // 4 x 18 bytes
inline constexpr std::size_t kDescriptorSize = 18;
inline constexpr std::size_t kDescriptorCount = 4;
inline constexpr std::size_t kExtensionCount = 126;
inline constexpr std::size_t kChecksum = 127;

inline constexpr std::uint16_t kYearBase = 1990;
inline constexpr std::uint8_t kFeaturePreferredTimingNative = 0x02;

// Manufacturer ID: bit 15 reserved, then three letters of 5 bits each, "A" = 1.
inline constexpr unsigned kLetterBits = 5;
inline constexpr std::uint16_t kLetterMask = 0x1F;
inline constexpr std::uint16_t kManufacturerReservedBit = 0x8000;

// Inside an 18-byte descriptor.
namespace descriptor {
using View = std::span<const std::uint8_t, kDescriptorSize>;
using MutableView = std::span<std::uint8_t, kDescriptorSize>;
// A detailed timing has a non-zero pixel clock in bytes 0-1; a display descriptor has zero
// there and its kind (tag) in byte 3.
inline constexpr std::size_t kPixelClock = 0;  // u16, little-endian, units of 10 kHz
inline constexpr std::size_t kTag = 3;
inline constexpr std::size_t kText = 5;  // 13 bytes
inline constexpr std::size_t kTextSize = 13;
inline constexpr std::uint8_t kTagSerialText = 0xFF;
inline constexpr std::uint8_t kTagMonitorName = 0xFC;
inline constexpr std::uint8_t kTagDummy = 0x10;
inline constexpr std::uint8_t kTextEnd = 0x0A;
inline constexpr std::uint8_t kTextPad = 0x20;
}  // namespace descriptor

// Inside a detailed timing descriptor.
namespace timing {
inline constexpr std::size_t kHActiveLow = 2;
inline constexpr std::size_t kHBlankingLow = 3;
inline constexpr std::size_t kHHigh = 4;  // active bits 11-8 in 7-4, blanking bits 11-8 in 3-0
inline constexpr std::size_t kVActiveLow = 5;
inline constexpr std::size_t kVBlankingLow = 6;
inline constexpr std::size_t kVHigh = 7;
inline constexpr std::size_t kHFrontPorchLow = 8;
inline constexpr std::size_t kHSyncLow = 9;
inline constexpr std::size_t kVPorchSyncLow = 10;  // front porch bits 3-0 in 7-4, sync in 3-0
// Bits 9-8 of h porch (7-6) and h sync (5-4), bits 5-4 of v porch (3-2) and v sync (1-0).
inline constexpr std::size_t kPorchSyncHigh = 11;
inline constexpr std::size_t kWidthMmLow = 12;
inline constexpr std::size_t kHeightMmLow = 13;
inline constexpr std::size_t kSizeHigh = 14;  // width bits 11-8 in 7-4, height in 3-0
inline constexpr std::size_t kHBorder = 15;
inline constexpr std::size_t kVBorder = 16;
inline constexpr std::size_t kFlags = 17;

inline constexpr unsigned kMax12Bits = 0xFFF;
inline constexpr unsigned kMax10Bits = 0x3FF;
inline constexpr unsigned kMax6Bits = 0x3F;
inline constexpr std::uint32_t kClockUnitHz = 10'000;
}  // namespace timing

// Fixed-offset accessors. `Offset` and the span's extent are both known when compiling, so an
// offset past the end does not compile.
template <std::size_t Offset, std::size_t Extent>
constexpr std::uint8_t u8(std::span<const std::uint8_t, Extent> s) {
    static_assert(Extent != std::dynamic_extent && Offset < Extent);
    return s[Offset];
}
template <std::size_t Offset, std::size_t Extent>
constexpr std::uint16_t u16_le(std::span<const std::uint8_t, Extent> s) {
    static_assert(Extent != std::dynamic_extent && Offset + 2 <= Extent);
    return static_cast<std::uint16_t>(s[Offset] | (s[Offset + 1] << 8));
}
template <std::size_t Offset, std::size_t Extent>
constexpr std::uint16_t u16_be(std::span<const std::uint8_t, Extent> s) {
    static_assert(Extent != std::dynamic_extent && Offset + 2 <= Extent);
    return static_cast<std::uint16_t>((s[Offset] << 8) | s[Offset + 1]);
}
template <std::size_t Offset, std::size_t Extent>
constexpr std::uint32_t u32_le(std::span<const std::uint8_t, Extent> s) {
    static_assert(Extent != std::dynamic_extent && Offset + 4 <= Extent);
    return static_cast<std::uint32_t>(s[Offset]) | static_cast<std::uint32_t>(s[Offset + 1]) << 8 |
           static_cast<std::uint32_t>(s[Offset + 2]) << 16 |
           static_cast<std::uint32_t>(s[Offset + 3]) << 24;
}
template <std::size_t Offset, std::size_t Extent>
constexpr void put_u8(std::span<std::uint8_t, Extent> s, std::uint8_t v) {
    static_assert(Extent != std::dynamic_extent && Offset < Extent);
    s[Offset] = v;
}
template <std::size_t Offset, std::size_t Extent>
constexpr void put_u16_le(std::span<std::uint8_t, Extent> s, std::uint16_t v) {
    static_assert(Extent != std::dynamic_extent && Offset + 2 <= Extent);
    s[Offset] = static_cast<std::uint8_t>(v & 0xFF);
    s[Offset + 1] = static_cast<std::uint8_t>(v >> 8);
}
template <std::size_t Offset, std::size_t Extent>
constexpr void put_u16_be(std::span<std::uint8_t, Extent> s, std::uint16_t v) {
    static_assert(Extent != std::dynamic_extent && Offset + 2 <= Extent);
    s[Offset] = static_cast<std::uint8_t>(v >> 8);
    s[Offset + 1] = static_cast<std::uint8_t>(v & 0xFF);
}
template <std::size_t Offset, std::size_t Extent>
constexpr void put_u32_le(std::span<std::uint8_t, Extent> s, std::uint32_t v) {
    static_assert(Extent != std::dynamic_extent && Offset + 4 <= Extent);
    for (std::size_t i = 0; i < 4; ++i) s[Offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

/// The four descriptors of a block.
template <typename Byte>
std::array<std::span<Byte, kDescriptorSize>, kDescriptorCount> descriptors(
    std::span<Byte, kBlockSize> block) {
    return {block.template subspan<kDescriptors + 0 * kDescriptorSize, kDescriptorSize>(),
            block.template subspan<kDescriptors + 1 * kDescriptorSize, kDescriptorSize>(),
            block.template subspan<kDescriptors + 2 * kDescriptorSize, kDescriptorSize>(),
            block.template subspan<kDescriptors + 3 * kDescriptorSize, kDescriptorSize>()};
}

/// The byte that makes the block's 128 bytes sum to a multiple of 256 (ignoring byte 127).
std::uint8_t checksum_for(Block block);
/// Whether the block's 128 bytes sum to a multiple of 256.
bool checksum_ok(Block block);

enum class DescriptorKind { DetailedTiming, Dummy, MonitorName, SerialText, Other };
DescriptorKind kind_of(descriptor::View d);

/// The descriptor's 13-byte text up to the first 0x0A (all 13 bytes without one).
std::string descriptor_text(descriptor::View d);

DetailedTiming decode_timing(descriptor::View d);
/// Writes `t` into `d`. Fields wider than their bit fields are cut to those bits; the builder
/// range-checks before it calls this.
void encode_timing(const DetailedTiming& t, descriptor::MutableView d);

/// Cuts variable-length input into 128-byte blocks; the one place that checks a runtime offset
/// against the input's length.
class BlockReader {
  public:
    explicit BlockReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    /// Number of whole blocks in the input.
    std::size_t block_count() const { return bytes_.size() / kBlockSize; }
    /// Block `index`, or none when the input does not hold all of it.
    std::optional<Block> block(std::size_t index) const {
        if (index >= block_count()) return std::nullopt;  // also keeps index * size in range
        return Block(bytes_.data() + index * kBlockSize, kBlockSize);
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace edid::layout
