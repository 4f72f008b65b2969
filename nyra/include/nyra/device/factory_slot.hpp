#pragma once
// Factory data slots: the four small records every unit keeps in its own storage, and the
// framing of a slot's bytes. A block is a length byte, the opening sentinel 0xFF, the payload
// and the closing sentinel 0xFF. USB-C units use the standard block, whose length byte is the
// payload length; DDC units use the full-length block, whose length byte counts the whole
// block (payload length + 3). Log target "nyra::device::factory_slot".

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nyra/device/error.hpp"
#include "nyra/io_error.hpp"

namespace nyra::device {

/// A slot; the value is the slot number the units use.
enum class FactorySlot : std::uint8_t {
    Birth = 0,              // birth certificate
    FactoryTestStatus = 1,  // factory test status, opaque here
    Unused2 = 2,            // not used by the station
    Receipt = 3,            // receipt of the genuineness check, opaque here
};

/// Debug form: the variant name ("Birth").
std::string_view debug(FactorySlot slot);
/// Log form: the variant name and the slot number, "Receipt (3)".
std::string to_string(FactorySlot slot);
/// The slot a number names; none for numbers above 3.
std::optional<FactorySlot> factory_slot_from_number(std::uint8_t number);

}  // namespace nyra::device

namespace nyra::device::factory_slot {

inline constexpr std::string_view kLogTarget = "nyra::device::factory_slot";

/// Largest payload either transport accepts; anything longer is DataTooLarge.
inline constexpr std::size_t kMaxPayload = 61;
inline constexpr std::uint8_t kSentinel = 0xFF;
/// Length byte and both sentinels.
inline constexpr std::size_t kFramingSize = 3;

namespace block {
inline constexpr std::size_t kLength = 0;
inline constexpr std::size_t kOpeningSentinel = 1;
inline constexpr std::size_t kPayload = 2;  // closing sentinel right after the payload
}  // namespace block

enum class BlockVariant {
    Standard,    // USB-C: length byte = payload length
    FullLength,  // DDC: length byte = payload length + 3
};

/// Messages of the decoding failures (IoError kind InvalidData).
inline constexpr std::string_view kEmptyData = "Empty data provided";
inline constexpr std::string_view kFullLengthTooSmall =
    "Factory data len too small for full_len_variant style slot";
inline constexpr std::string_view kLengthZero = "Factory data len byte was 0";
inline constexpr std::string_view kLengthTooLarge =
    "Factory data len too large for given data slice";
inline constexpr std::string_view kOpeningSentinelWrong =
    "Factory data opening sentinel value wrong";
inline constexpr std::string_view kClosingSentinelWrong =
    "Factory data closing sentinel value wrong";

/// The payload of a slot block, as a view of `block`. Bytes after the closing sentinel are
/// ignored (a USB-C reply carries the rest of its report there). Checks, in order: empty input,
/// a full-length length byte below 3, an empty payload, a closing sentinel beyond the input,
/// the opening sentinel, the closing sentinel; each failure is logged and returned as
/// IoError InvalidData with one of the messages above.
std::expected<std::span<const std::uint8_t>, IoError> decode_slot(
    std::span<const std::uint8_t> block, BlockVariant variant);

/// The block holding `payload`. Payloads over kMaxPayload bytes give DataTooLarge; this does not
/// log, since each transport reports the refusal its own way before any exchange.
std::expected<std::vector<std::uint8_t>, DeviceAccessError> encode_slot(
    std::span<const std::uint8_t> payload, BlockVariant variant);

}  // namespace nyra::device::factory_slot
