/*
 * Loads a firmware file and presents it in one type, whether it is an encrypted container or a
 * plain file. open_firmware reads the bytes and hands them to parse_firmware, which tries the
 * container check first and the plain layout second. The accessors then forward to whichever form
 * was stored, so callers need not know which it is.
 */
#include "nyra/firmware/firmware.hpp"

#include "orvik_core/file.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra::firmware {
namespace {
inline constexpr std::string_view kLogTarget = "nyra::firmware";
}  // namespace

bool Firmware::is_encrypted() const {
    return std::holds_alternative<EncryptedFirmware>(form_);
}

ImageVersion Firmware::version() const {
    // The visitor is generic, so both forms must offer this method, as they must for the accessors
    // below.
    return std::visit([](const auto& f) { return f.version(); }, form_);
}

std::span<const std::uint8_t> Firmware::first_part() const {
    return std::visit([](const auto& f) { return f.first_part(); }, form_);
}

std::span<const std::uint8_t> Firmware::second_part() const {
    return std::visit([](const auto& f) { return f.second_part(); }, form_);
}

std::span<const std::uint8_t> Firmware::bytes() const {
    return std::visit([](const auto& f) { return f.bytes(); }, form_);
}

// Both checks only look at the bytes; the buffer is moved once a form has matched, so the second
// check still sees the whole file when the first one fails.
std::expected<Firmware, FirmwareFileError> parse_firmware(std::vector<std::uint8_t> file) {
    const auto container = check_container(file);
    if (container) return Firmware(EncryptedFirmware(*container, std::move(file)));
    auto layout = check_plain(file);
    if (layout) return Firmware(DecryptedFirmware(std::move(*layout), std::move(file)));
    ORVIK_DEBUG(kLogTarget, "Neither a container ({}) nor a plain file ({})",
                debug(container.error()), debug(layout.error()));
    // The caller gets one general kind, since either form could have been meant. The two detailed
    // reasons go only to the debug log above.
    return std::unexpected(FirmwareFileError::of(FirmwareFileError::Kind::InvalidFileFormat));
}

std::expected<Firmware, FirmwareFileError> open_firmware(const std::filesystem::path& path) {
    using FK = orvik_core::FileError::Kind;
    using K = FirmwareFileError::Kind;
    // The reader is given the limit, so an oversized file comes back as TooLarge and never reaches
    // the parser.
    auto bytes = orvik_core::read_whole_file_bytes(path, container::kMaxFileSize);
    if (!bytes) {
        switch (bytes.error().kind) {
            // A folder at this path is reported the same way as a missing file.
            case FK::NotFound:
            case FK::IsDirectory:
                return std::unexpected(FirmwareFileError::of(K::InputFileNotFound));
            case FK::NotRegularFile:
                return std::unexpected(FirmwareFileError::of(K::NotRegularFile));
            case FK::TooLarge:
                return std::unexpected(FirmwareFileError::of(K::FileTooLarge));
            // Leaves the switch for the return below, which keeps the operating system's error
            // code for the message.
            case FK::ReadFailed:
                break;
        }
        return std::unexpected(FirmwareFileError::file_error(bytes.error().os));
    }
    return parse_firmware(std::move(*bytes));
}

}  // namespace nyra::firmware
