/*
 * Decodes the identity data of both transports into the same DeviceInfo. The DDC block has its
 * exact size checked once and is then read at fixed offsets, while the USB-C report is walked with
 * a reader whose every step can fail. Each transport has its own version layout, but both share
 * the active-image mapping. Unknown image or unit-type bytes become Invalid or Unknown instead of
 * errors, so success means that the fields were present, not that their values make sense.
 */
#include "nyra/device/info_decode.hpp"

#include "nyra/bytes.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra::device::info {

namespace {

using bytes::le_at;

// 128-bit little-endian value: the low eight bytes first.
template <std::size_t N>
u128 load_u128_le(std::span<const std::uint8_t, N> b) {
    // The first eight and last eight bytes cover the whole span without gap or overlap only when
    // it is 16 bytes long.
    static_assert(N == 16);
    const auto low = bytes::load_le<std::uint64_t>(b.template first<8>());
    const auto high = bytes::load_le<std::uint64_t>(b.template last<8>());
    // The cast has to come before the shift, since shifting a 64-bit value by 64 is undefined. A 1
    // in the ninth byte alone yields 2^64.
    return (static_cast<u128>(high) << 64U) | low;
}

void log_version(std::string_view name, const FirmwareVersion& v) {
    ORVIK_TRACE(kLogTarget, "{}: {}", name, to_string(v));
}

// Every short read of a USB-C report ends in this same error; the trace lines show how far
// decoding got.
DeviceAccessError usbc_failure() {
    return DeviceAccessError::from(UsbcError{UsbcError::Kind::FailedToReadDeviceInfo, {}});
}

}  // namespace

// Unpacks the short USB-C form, where major and minor share one byte. The bytes 34 12 05 21 (hex)
// give build 0x1234 (4660), revision 5, major 2 and minor 1. Major and minor therefore stop at 15,
// and build at 65535.
FirmwareVersion firmware_version_from_packed(std::span<const std::uint8_t, kPackedVersionSize> b) {
    ORVIK_TRACE(kLogTarget, "Parsing firmware bytes: {}", bytes::debug_list(b));
    FirmwareVersion v;
    v.build = le_at<std::uint16_t, 0>(b);
    v.revision = b[2];
    v.major = static_cast<std::uint8_t>(b[3] >> 4U);
    v.minor = static_cast<std::uint8_t>(b[3] & 0x0FU);
    // The packed form carries no commit hash, so 0 stands for "not given".
    v.git_sha1 = 0;
    return v;
}

// The DDC form gives major, minor and revision a full byte each, has a 32-bit build and includes
// the commit hash.
FirmwareVersion firmware_version_from_ddc(std::span<const std::uint8_t, kDdcVersionSize> b) {
    ORVIK_TRACE(kLogTarget, "Parsing firmware bytes: {}", bytes::debug_list(b));
    FirmwareVersion v;
    v.git_sha1 = le_at<std::uint32_t, ddc_version::kGitSha1>(b);
    v.major = b[ddc_version::kMajor];
    v.minor = b[ddc_version::kMinor];
    v.revision = b[ddc_version::kRevision];
    v.build = le_at<std::uint32_t, ddc_version::kBuild>(b);
    return v;
}

// A 0 or anything above 3 becomes Unknown, and the caller still gets a DeviceInfo.
UnitType unit_type_from_byte(std::uint8_t b) {
    switch (b) {
        case 1:
            return UnitType::Usbc;
        case 2:
            return UnitType::MiniDisplayPort;
        case 3:
            return UnitType::Hdmi;
        default:
            return UnitType::Unknown;
    }
}

// Here 0 is a real value, the boot loader; only 3 and above are Invalid.
ActiveImage active_image_from_byte(std::uint8_t b) {
    switch (b) {
        case 0:
            return ActiveImage::Bootloader;
        case 1:
            return ActiveImage::Image1;
        case 2:
            return ActiveImage::Image2;
        default:
            return ActiveImage::Invalid;
    }
}

std::expected<DeviceInfo, DeviceAccessError> from_ddc_vcp(std::span<const std::uint8_t> block) {
    ORVIK_TRACE(kLogTarget, "Attempting to form DeviceInfo from bytes");
    ORVIK_TRACE(kLogTarget, "Raw bytes ({}): {}", block.size(), bytes::debug_list(block));
    // The size must match exactly, so a longer block is refused as well as a shorter one.
    if (block.size() != ddc_block::kSize) {
        ORVIK_ERROR(kLogTarget, "Can't build DeviceInfoDdcVcp from {} bytes, expected {} bytes",
                    block.size(), ddc_block::kSize);
        return std::unexpected(DeviceAccessError::of(DeviceAccessError::Kind::DataInvalid));
    }
    // Taking a fixed-size view of a shorter span is undefined, which is why the size check has to
    // come first. The reads below then use constant offsets and need no checks of their own.
    const auto b = block.first<ddc_block::kSize>();
    using bytes::field;
    DeviceInfo info;

    const std::uint8_t image_byte = b[ddc_block::kActiveImage];
    ORVIK_TRACE(kLogTarget, "active_image_byte: {}", image_byte);
    info.active_image = active_image_from_byte(image_byte);
    ORVIK_TRACE(kLogTarget, "active_image: {}", label(info.active_image));

    info.silicon_id = le_at<std::uint32_t, ddc_block::kSiliconId>(b);
    ORVIK_TRACE(kLogTarget, "silicon_id: {:#x}", info.silicon_id);

    info.bootloader_version =
        firmware_version_from_ddc(field<ddc_block::kBootloaderVersion, kDdcVersionSize>(b));
    log_version("bootloader_version", info.bootloader_version);
    info.fw_version[0] =
        firmware_version_from_ddc(field<ddc_block::kFwVersion0, kDdcVersionSize>(b));
    log_version("fw_version[0]", info.fw_version[0]);
    info.fw_version[1] =
        firmware_version_from_ddc(field<ddc_block::kFwVersion1, kDdcVersionSize>(b));
    log_version("fw_version[1]", info.fw_version[1]);

    // The DDC block holds all 128 bits of the ID; the USB-C report supplies only 64.
    info.nyra_id = load_u128_le(field<ddc_block::kNyraId, 16>(b));
    ORVIK_TRACE(kLogTarget, "nyra_id: {}", to_decimal(info.nyra_id));

    info.unit_type = unit_type_from_byte(b[ddc_block::kUnitType]);
    ORVIK_TRACE(kLogTarget, "unit_type: {}", label(info.unit_type));
    return info;
}

std::expected<DeviceInfo, DeviceAccessError> from_usbc_report(
    std::span<const std::uint8_t> report) {
    ORVIK_TRACE(kLogTarget, "Attempting to form DeviceInfo from bytes");
    ORVIK_TRACE(kLogTarget, "Raw bytes: {}", bytes::debug_list(report));
    // Fields are read in report order, so a short buffer still logs the fields it does hold.
    bytes::Reader r(report);
    DeviceInfo info;
    // Set by hand because the type is not read from the report; the transport already implies it.
    info.unit_type = UnitType::Usbc;

    // The seek and the read are both checked, as an offset can lie inside the report while the
    // field runs past its end.
    if (!r.seek(usbc_report::kActiveImage)) return std::unexpected(usbc_failure());
    const auto image_byte = r.u8();
    if (!image_byte) return std::unexpected(usbc_failure());
    ORVIK_TRACE(kLogTarget, "active_image_byte: {}", *image_byte);
    info.active_image = active_image_from_byte(*image_byte);
    ORVIK_TRACE(kLogTarget, "active_image: {}", label(info.active_image));

    if (!r.seek(usbc_report::kSiliconId)) return std::unexpected(usbc_failure());
    const auto silicon_id = r.u32_le();
    if (!silicon_id) return std::unexpected(usbc_failure());
    info.silicon_id = *silicon_id;
    ORVIK_TRACE(kLogTarget, "silicon_id: {:#x}", info.silicon_id);

    struct VersionField {
        std::size_t offset;
        FirmwareVersion* target;
        std::string_view name;
    };
    // The targets point into the local info, so this table must not outlive the function. Listing
    // the offsets in report order keeps the partial logging described above.
    const VersionField versions[] = {
        {usbc_report::kBootloaderVersion, &info.bootloader_version, "bootloader_version"},
        {usbc_report::kFwVersion0, &info.fw_version[0], "fw_version[0]"},
        {usbc_report::kFwVersion1, &info.fw_version[1], "fw_version[1]"},
    };
    for (const auto& v : versions) {
        if (!r.seek(v.offset)) return std::unexpected(usbc_failure());
        const auto packed = r.take<kPackedVersionSize>();
        if (!packed) return std::unexpected(usbc_failure());
        *v.target = firmware_version_from_packed(*packed);
        log_version(v.name, *v.target);
    }

    if (!r.seek(usbc_report::kNyraId)) return std::unexpected(usbc_failure());
    const auto nyra_id = r.u64_le();
    if (!nyra_id) return std::unexpected(usbc_failure());
    // Widening to 128 bits leaves the upper half zero.
    info.nyra_id = *nyra_id;
    ORVIK_TRACE(kLogTarget, "nyra_id: {}", to_decimal(info.nyra_id));
    ORVIK_TRACE(kLogTarget, "unit_type: {}", label(info.unit_type));
    return info;
}

}  // namespace nyra::device::info
