#pragma once
// Opening a firmware file: a container (ciphertext for the unit, never decrypted here) or a
// plain file of three images. The DDC update takes the two parts; the USB-C update takes the
// file's bytes as one flash image.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <variant>
#include <vector>

#include "nyra/firmware/decrypted.hpp"
#include "nyra/firmware/encrypted.hpp"
#include "nyra/firmware/error.hpp"
#include "nyra/firmware/version.hpp"

namespace nyra::firmware {

class Firmware {
  public:
    explicit Firmware(EncryptedFirmware f) : form_(std::move(f)) {}
    explicit Firmware(DecryptedFirmware f) : form_(std::move(f)) {}

    /// True for a container.
    bool is_encrypted() const;
    /// Container: header fields 12, 13, 14, 16. Plain: image 1's version.
    ImageVersion version() const;
    std::span<const std::uint8_t> first_part() const;
    std::span<const std::uint8_t> second_part() const;
    /// The whole file.
    std::span<const std::uint8_t> bytes() const;

    /// The container, or null for a plain file.
    const EncryptedFirmware* container() const { return std::get_if<EncryptedFirmware>(&form_); }
    /// The plain file, or null for a container.
    const DecryptedFirmware* plain() const { return std::get_if<DecryptedFirmware>(&form_); }

  private:
    std::variant<EncryptedFirmware, DecryptedFirmware> form_;
};

/// Reads the file at `path` whole and opens it: InputFileNotFound when nothing or a folder is
/// there, NotRegularFile for a pipe, a device or a socket (links followed), FileTooLarge beyond
/// container::kMaxFileSize, FileError when reading fails, InvalidFileFormat when it is neither a
/// valid container nor a valid plain file. Blocks on the file system, never on a pipe.
std::expected<Firmware, FirmwareFileError> open_firmware(const std::filesystem::path& path);

/// The form checks of open_firmware on bytes already read: the container form first, then the
/// plain form; InvalidFileFormat when both fail.
std::expected<Firmware, FirmwareFileError> parse_firmware(std::vector<std::uint8_t> file);

}  // namespace nyra::firmware
