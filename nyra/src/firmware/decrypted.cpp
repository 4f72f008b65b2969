/*
 * Checks that a byte buffer holds three plain firmware images laid end to end, and keeps the
 * buffer together with the position of each image. The chain is walked by length: the end of one
 * image is the start of the next, so a wrong length word shifts all that follows. check_plain does
 * the checking without taking the buffer, and try_from then moves the buffer in beside the layout.
 * The two part accessors cut their views from those stored positions without checking again.
 */
#include "nyra/firmware/decrypted.hpp"

#include <algorithm>

#include "nyra/bytes.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra::firmware {
namespace {
inline constexpr std::string_view kLogTarget = "nyra::firmware::decrypted";
using K = FirmwareFileError::Kind;

std::unexpected<FirmwareFileError> too_short() {
    return std::unexpected(FirmwareFileError::of(K::InvalidFileLength));
}

// Reads the fields of the image that begins at offset `start` and confirms that the file holds all
// `length` bytes of it. The image contents beyond the fields are not looked at.
std::expected<PlainImage, FirmwareFileError> read_image(std::span<const std::uint8_t> file,
                                                        std::size_t start) {
    using namespace plain;
    using bytes::field;
    using bytes::le_at;
    bytes::Reader reader(file);
    if (!reader.seek(start)) return too_short();
    // Every field lies before the end of the length word; the file must hold all of them.
    const auto fields = reader.take<kFieldsEnd>();
    if (!fields) return too_short();

    PlainImage img;
    img.start = start;
    bytes::Reader words(field<0, kHeaderWords * 4>(*fields));
    for (auto& word : img.header) word = *words.u32_le();  // 8 words in 32 bytes
    img.version = ImageVersion{
        le_at<std::uint8_t, kMajor>(*fields), le_at<std::uint8_t, kMinor>(*fields),
        le_at<std::uint8_t, kRevision>(*fields), le_at<std::uint32_t, kBuild>(*fields)};
    const auto name = field<kTargetName, kTargetNameSize>(*fields);
    // The name ends at the first zero byte; a name that fills the whole field without one is taken
    // at full width.
    img.target_name.assign(name.begin(), std::ranges::find(name, std::uint8_t{0}));
    img.length = le_at<std::uint32_t, kLength>(*fields);
    // A length shorter than the image's own fields would make the next image overlap them.
    if (img.length < kFieldsEnd) return too_short();
    // The length counts from the image's first byte, fields included, so the reader goes back to
    // `start` before skipping. The skip serves only as the bounds check.
    if (!reader.seek(start) || !reader.skip(img.length)) return too_short();
    return img;
}

}  // namespace

std::expected<PlainLayout, FirmwareFileError> check_plain(std::span<const std::uint8_t> file) {
    ORVIK_TRACE(kLogTarget, "try_from: DecryptedFirmware");
    auto boot = read_image(file, 0);
    if (!boot) return std::unexpected(boot.error());
    // With a boot image of 4096 bytes and an image1 of 8192, image1 starts at 4096 and image2 at
    // 12288.
    auto image1 = read_image(file, boot->start + boot->length);
    if (!image1) return std::unexpected(image1.error());
    auto image2 = read_image(file, image1->start + image1->length);
    if (!image2) return std::unexpected(image2.error());

    ORVIK_TRACE(kLogTarget, "img1_start: {}", image1->start);
    ORVIK_TRACE(kLogTarget, "img2_start: {}", image2->start);
    ORVIK_TRACE(kLogTarget, "_end: {}", image2->start + image2->length);
    ORVIK_TRACE(kLogTarget, "bytes.len(): {}", file.size());
    // Only image1 and image2 must agree; the boot image may carry another version.
    if (image1->version != image2->version)
        return std::unexpected(FirmwareFileError::of(K::InvalidFirmwareVersion));
    return PlainLayout{std::move(*boot), std::move(*image1), std::move(*image2)};
}

std::expected<DecryptedFirmware, FirmwareFileError> DecryptedFirmware::try_from(
    std::vector<std::uint8_t> file) {
    // The layout stores offsets, not pointers, so it stays right when the vector is moved on the
    // return line.
    auto layout = check_plain(file);
    if (!layout) return std::unexpected(layout.error());
    return DecryptedFirmware(std::move(*layout), std::move(file));
}

// The view points into bytes_ and must not outlive this object. The boot image belongs to neither
// part.
std::span<const std::uint8_t> DecryptedFirmware::first_part() const {
    return std::span(bytes_).subspan(layout_.image1.start, layout_.image1.length);
}

std::span<const std::uint8_t> DecryptedFirmware::second_part() const {
    return std::span(bytes_).subspan(layout_.image2.start, layout_.image2.length);
}

}  // namespace nyra::firmware
