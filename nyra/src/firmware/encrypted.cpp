#include "nyra/firmware/encrypted.hpp"

#include <algorithm>

#include <zlib.h>

#include "nyra/bytes.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra::firmware {
namespace {
inline constexpr std::string_view kLogTarget = "nyra::firmware::encrypted";
using K = FirmwareFileError::Kind;

std::unexpected<FirmwareFileError> fail(K kind) {
    return std::unexpected(FirmwareFileError::of(kind));
}
}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(
        ::crc32_z(::crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

std::expected<ContainerHeader, FirmwareFileError> check_container(
    std::span<const std::uint8_t> file) {
    using namespace container;
    using bytes::field;
    using bytes::le_at;
    bytes::Reader reader(file);
    const auto magic = reader.take<kMagic.size()>();
    if (!magic || !std::ranges::equal(*magic, kMagic)) return fail(K::InvalidFileMagic);
    if (!reader.seek(0) || file.size() < kHeaderSize) return fail(K::InvalidFileLength);
    const auto header = *reader.take<kHeaderSize>();  // size checked just above

    ContainerHeader h;
    std::ranges::copy(field<kTargetTag, 4>(header), h.target_tag.begin());
    h.word_8 = le_at<std::uint32_t, kWord8>(header);
    h.version =
        ImageVersion{le_at<std::uint8_t, kMajor>(header), le_at<std::uint8_t, kMinor>(header),
                     le_at<std::uint16_t, kRevision>(header), le_at<std::uint32_t, kBuild>(header)};
    h.payload_length = le_at<std::uint32_t, kPayloadLength>(header);
    h.crc = le_at<std::uint32_t, kCrc>(header);
    h.word_28 = le_at<std::uint32_t, kWord28>(header);

    if (reader.remaining() != h.payload_length) return fail(K::InvalidFileLength);
    if (crc32(file.subspan(kHeaderSize)) != h.crc) return fail(K::InvalidFileCrc);
    if (h.payload_length < kMinPayload) {
        // The first part runs from offset 32 to offset L/2; below 64 bytes it has no bytes.
        ORVIK_DEBUG(kLogTarget, "Container payload of {} bytes is too short to split in two parts",
                    h.payload_length);
        return fail(K::InvalidFileLength);
    }
    return h;
}

std::expected<EncryptedFirmware, FirmwareFileError> EncryptedFirmware::try_from(
    std::vector<std::uint8_t> file) {
    auto header = check_container(file);
    if (!header) return std::unexpected(header.error());
    return EncryptedFirmware(*header, std::move(file));
}

// The split point is the absolute file offset L/2, as the unit's boot loader expects; it is not
// the middle of the payload, so the second part is 64 bytes longer than the first.
std::span<const std::uint8_t> EncryptedFirmware::first_part() const {
    const std::size_t split = header_.payload_length / 2;
    return std::span(bytes_).subspan(container::kHeaderSize, split - container::kHeaderSize);
}

std::span<const std::uint8_t> EncryptedFirmware::second_part() const {
    return std::span(bytes_).subspan(header_.payload_length / 2);
}

}  // namespace nyra::firmware
