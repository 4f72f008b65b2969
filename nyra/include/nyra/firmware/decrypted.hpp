#pragma once
// The plain form of a firmware file: three images back to back (boot image, image 1, image 2),
// each starting where the previous one ends. Fields are at these offsets from an image's first
// byte, little-endian:
//
//   0x00  image header, eight u32, carried     0xC7  build (u32)
//   0xC4  major (u8)                           0xD0  target name, 10 ASCII bytes, zero padded
//   0xC5  minor (u8)                           0xDA  image length (u32), from the image's start
//   0xC6  revision (u8)

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "nyra/firmware/error.hpp"
#include "nyra/firmware/version.hpp"

namespace nyra::firmware {

class Firmware;

namespace plain {
inline constexpr std::size_t kHeaderWords = 8;  // at 0x00
inline constexpr std::size_t kMajor = 0xC4;
inline constexpr std::size_t kMinor = 0xC5;
inline constexpr std::size_t kRevision = 0xC6;
inline constexpr std::size_t kBuild = 0xC7;
inline constexpr std::size_t kTargetName = 0xD0;
inline constexpr std::size_t kTargetNameSize = 10;
inline constexpr std::size_t kLength = 0xDA;
/// Bytes an image needs to hold its own fields; a shorter stated length is refused.
inline constexpr std::size_t kFieldsEnd = kLength + 4;
inline constexpr std::size_t kImageCount = 3;
}  // namespace plain

struct PlainImage {
    std::size_t start = 0;  // file offset of the image's first byte
    std::size_t length = 0;
    std::array<std::uint32_t, plain::kHeaderWords> header{};
    ImageVersion version;     // revision 0..255
    std::string target_name;  // up to the first zero byte

    friend bool operator==(const PlainImage&, const PlainImage&) = default;
};

struct PlainLayout {
    PlainImage boot;
    PlainImage image1;
    PlainImage image2;
};

/// Reads the three images of a whole file. An image whose fields or whose stated length run
/// past the end of the file, or whose length is shorter than its own fields, is refused with
/// InvalidFileLength; image 1 and image 2 with different versions give InvalidFirmwareVersion.
/// Bytes after image 2 are allowed.
std::expected<PlainLayout, FirmwareFileError> check_plain(std::span<const std::uint8_t> file);

/// A checked plain file. It owns the file's bytes; the parts are views into them.
class DecryptedFirmware {
  public:
    /// check_plain(), keeping the bytes when they pass.
    static std::expected<DecryptedFirmware, FirmwareFileError> try_from(
        std::vector<std::uint8_t> file);

    const PlainLayout& layout() const { return layout_; }
    /// Image 1's version.
    ImageVersion version() const { return layout_.image1.version; }
    /// Image 1's bytes.
    std::span<const std::uint8_t> first_part() const;
    /// Image 2's bytes.
    std::span<const std::uint8_t> second_part() const;
    std::span<const std::uint8_t> bytes() const { return bytes_; }

  private:
    DecryptedFirmware(PlainLayout layout, std::vector<std::uint8_t> bytes)
        : layout_(std::move(layout)), bytes_(std::move(bytes)) {}
    friend std::expected<Firmware, FirmwareFileError> parse_firmware(
        std::vector<std::uint8_t> file);

    PlainLayout layout_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace nyra::firmware
