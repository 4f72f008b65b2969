#pragma once
// The container form of a firmware file: a 32-byte header followed by a ciphertext payload that
// goes to the unit unchanged. All numbers little-endian.
//
//   0  magic "zkr\0"          12 major (u8)        20 payload length L (u32)
//   4  target tag, 4 ASCII    13 minor (u8)        24 CRC-32 of the payload (u32)
//   8  u32, carried           14 revision (u16)    28 u32, carried
//                             16 build (u32)       32 payload, L bytes

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "nyra/firmware/error.hpp"
#include "nyra/firmware/version.hpp"

namespace nyra::firmware {

class Firmware;

namespace container {
inline constexpr std::array<std::uint8_t, 4> kMagic{'z', 'k', 'r', 0x00};
inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kTargetTag = 4;  // 4 ASCII bytes, not checked
inline constexpr std::size_t kWord8 = 8;      // u32, carried
inline constexpr std::size_t kMajor = 12;
inline constexpr std::size_t kMinor = 13;
inline constexpr std::size_t kRevision = 14;  // u16
inline constexpr std::size_t kBuild = 16;     // u32
inline constexpr std::size_t kPayloadLength = 20;
inline constexpr std::size_t kCrc = 24;
inline constexpr std::size_t kWord28 = 28;  // u32, carried
inline constexpr std::size_t kHeaderSize = 32;
/// The largest file the form can describe: the header and a payload whose length fills its u32.
/// Firmware files of either form are read up to this size.
inline constexpr std::uint64_t kMaxFileSize = kHeaderSize + std::uint64_t{0xFFFF'FFFF};
/// The payload is split at file offset L/2; below this the first part would be empty or
/// start after its end.
inline constexpr std::size_t kMinPayload = 64;
}  // namespace container

struct ContainerHeader {
    std::array<char, 4> target_tag{};
    std::uint32_t word_8 = 0;
    ImageVersion version;
    std::uint32_t payload_length = 0;
    std::uint32_t crc = 0;
    std::uint32_t word_28 = 0;

    friend bool operator==(const ContainerHeader&, const ContainerHeader&) = default;
};

/// Standard CRC-32 (reflected 0xEDB88320, initial value and final XOR 0xFFFFFFFF).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

/// Checks a whole file as a container, in this order: the magic (InvalidFileMagic), the file
/// holds exactly 32 + L bytes (InvalidFileLength), the payload's CRC-32 (InvalidFileCrc), and
/// L is at least 64 so the two parts exist (InvalidFileLength).
std::expected<ContainerHeader, FirmwareFileError> check_container(
    std::span<const std::uint8_t> file);

/// A checked container. It owns the file's bytes; the parts are views into them.
class EncryptedFirmware {
  public:
    /// check_container(), keeping the bytes when they pass.
    static std::expected<EncryptedFirmware, FirmwareFileError> try_from(
        std::vector<std::uint8_t> file);

    const ContainerHeader& header() const { return header_; }
    ImageVersion version() const { return header_.version; }
    /// File bytes 32 .. L/2 (absolute offsets, L/2 rounded down).
    std::span<const std::uint8_t> first_part() const;
    /// File bytes L/2 .. end of file: 64 bytes longer than the first part (one more for odd L).
    std::span<const std::uint8_t> second_part() const;
    std::span<const std::uint8_t> bytes() const { return bytes_; }

  private:
    EncryptedFirmware(ContainerHeader header, std::vector<std::uint8_t> bytes)
        : header_(header), bytes_(std::move(bytes)) {}
    friend std::expected<Firmware, FirmwareFileError> parse_firmware(
        std::vector<std::uint8_t> file);

    ContainerHeader header_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace nyra::firmware
