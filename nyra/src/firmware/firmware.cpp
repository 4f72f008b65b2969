#include "nyra/firmware/firmware.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "orvik_logger/logger.hpp"

namespace nyra::firmware {
namespace {
inline constexpr std::string_view kLogTarget = "nyra::firmware";

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Reads a whole file; the error is the first failing call's errno.
std::expected<std::vector<std::uint8_t>, std::error_code> read_whole(
    const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const auto ec = last_error();
            ::close(fd);
            return std::unexpected(ec);
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

}  // namespace

bool Firmware::is_encrypted() const {
    return std::holds_alternative<EncryptedFirmware>(form_);
}

ImageVersion Firmware::version() const {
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

std::expected<Firmware, FirmwareFileError> parse_firmware(std::vector<std::uint8_t> file) {
    const auto container = check_container(file);
    if (container) return Firmware(EncryptedFirmware(*container, std::move(file)));
    auto layout = check_plain(file);
    if (layout) return Firmware(DecryptedFirmware(std::move(*layout), std::move(file)));
    ORVIK_DEBUG(kLogTarget, "Neither a container ({}) nor a plain file ({})",
                debug(container.error()), debug(layout.error()));
    return std::unexpected(FirmwareFileError::of(FirmwareFileError::Kind::InvalidFileFormat));
}

std::expected<Firmware, FirmwareFileError> open_firmware(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || ec)
        return std::unexpected(FirmwareFileError::of(FirmwareFileError::Kind::InputFileNotFound));
    auto bytes = read_whole(path);
    if (!bytes) return std::unexpected(FirmwareFileError::file_error(bytes.error()));
    return parse_firmware(std::move(*bytes));
}

}  // namespace nyra::firmware
