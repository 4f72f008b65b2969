#pragma once
// A decoded EDID: what the station reads from a monitor's EDID (vendor block, names, physical
// size, preferred timing, extension count) and where the bytes break the rules.
//
// This header is free of <expected> on purpose: the fuzz target includes it from a compiler
// whose standard library lacks std::expected. The operations live in edid/parse.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace edid {

/// One EDID block; the base block is block 0.
inline constexpr std::size_t kBlockSize = 128;

/// Why bytes cannot be read as an EDID at all.
enum class ParseError {
    TooShort,     // fewer than 128 bytes
    BadHeader,    // the first eight bytes are not 00 FF FF FF FF FF FF 00
    BadChecksum,  // parse_checked only: the base block's bytes do not sum to a multiple of 256
};
/// Display text, for example "EDID is shorter than one 128-byte block".
std::string_view to_string(ParseError e);
/// Variant name, for example "TooShort".
std::string_view debug(ParseError e);

/// Ways a readable EDID breaks the rules. Parsing goes on after each of them.
enum class Problem {
    BadChecksum,            // the block's bytes do not sum to a multiple of 256
    MissingExtensions,      // the extension count announces a block the input does not hold
    InvalidManufacturerId,  // a letter code outside 1..26, or the reserved top bit set
    UnsupportedVersion,     // the version byte is not 1
};
std::string_view to_string(Problem p);
std::string_view debug(Problem p);

struct Nonconformity {
    Problem problem = Problem::BadChecksum;
    /// The block the problem is in (0 is the base block); for MissingExtensions the first block
    /// that is announced but absent.
    std::size_t block = 0;

    friend bool operator==(const Nonconformity&, const Nonconformity&) = default;
};
/// "block 1: checksum is wrong".
std::string to_string(const Nonconformity& n);
/// "BadChecksum(block 1)".
std::string debug(const Nonconformity& n);

/// The identity block of an EDID (bytes 8-17).
struct VendorInfo {
    /// Three-letter manufacturer (PNP) ID; a letter code outside 1..26 reads as '?'.
    std::string vendor_id;
    std::uint16_t product_id = 0;
    std::uint32_t serial = 0;
    std::uint8_t week = 0;
    /// Full year (the stored byte + 1990).
    std::uint16_t year = 0;

    friend bool operator==(const VendorInfo&, const VendorInfo&) = default;
};
/// "VendorInfo { vendor_id: "ZKR", product_id: 500, serial: 10000, week: 0, year: 2020 }".
std::string debug(const VendorInfo& v);

/// An 18-byte detailed timing descriptor, decoded. All fields zero means "no detailed timing".
struct DetailedTiming {
    std::uint32_t pixel_clock_hz = 0;  // a multiple of 10 kHz
    std::uint16_t h_active = 0;
    std::uint16_t h_blanking = 0;
    std::uint16_t h_front_porch = 0;
    std::uint16_t h_sync_width = 0;
    std::uint16_t v_active = 0;
    std::uint16_t v_blanking = 0;
    std::uint16_t v_front_porch = 0;
    std::uint16_t v_sync_width = 0;
    std::uint16_t width_mm = 0;
    std::uint16_t height_mm = 0;
    std::uint8_t h_border = 0;
    std::uint8_t v_border = 0;
    /// Byte 17 of the descriptor: interlace, stereo and sync bits.
    std::uint8_t flags = 0;

    std::uint32_t h_total() const { return std::uint32_t{h_active} + h_blanking; }
    std::uint32_t v_total() const { return std::uint32_t{v_active} + v_blanking; }
    /// Frames per second the timing gives: pixel clock / (h_total x v_total); 0 when a total
    /// is 0.
    double refresh_hz() const;

    friend bool operator==(const DetailedTiming&, const DetailedTiming&) = default;
};
/// Debug form: every field by name, for example "DetailedTiming { pixel_clock_hz: 56060000,
/// h_active: 1024, ... }".
std::string debug(const DetailedTiming& t);

/// A parsed EDID. Bytes that could be read but break the rules still give one; what is wrong
/// with them is listed in `nonconformities`.
struct Edid {
    std::uint8_t version = 0;
    std::uint8_t revision = 0;
    VendorInfo vendor;
    /// Bytes 21-22: physical image size in centimetres (0 when not given).
    std::uint8_t image_width_cm = 0;
    std::uint8_t image_height_cm = 0;
    /// Descriptor 0 when it is a detailed timing; all zero otherwise.
    DetailedTiming preferred_timing;
    /// Text of the first monitor-name descriptor, up to its 0x0A terminator; none when there is
    /// no such descriptor.
    std::optional<std::string> monitor_name;
    /// Text of the first serial-number descriptor, up to its 0x0A terminator.
    std::optional<std::string> serial_text;
    /// Byte 126: the number of extension blocks announced.
    std::uint8_t extension_count = 0;
    std::vector<Nonconformity> nonconformities;

    bool conforms() const { return nonconformities.empty(); }
    bool has_preferred_timing() const { return preferred_timing.pixel_clock_hz != 0; }
};

}  // namespace edid
