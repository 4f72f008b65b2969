// libFuzzer target for the DDC information block decoder (info::from_ddc_vcp), built by
// scripts/fuzz. A log capture is held for every input so that each trace line is formatted too.
//
// Besides sanitizer findings, the target aborts when a result contradicts its input: only
// 56-byte blocks are accepted, and every field must come from the bytes that carry it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "nyra/bytes.hpp"
#include "nyra/device/info_decode.hpp"
#include "orvik_logger/logger.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

using nyra::bytes::load_le;
namespace layout = nyra::device::info::ddc_block;

void check_version(std::span<const std::uint8_t, 56> b, std::size_t offset,
                   const nyra::device::FirmwareVersion& v) {
    check(v.git_sha1 == load_le<std::uint32_t>(std::span<const std::uint8_t, 4>(&b[offset], 4)));
    check(v.major == b[offset + 4]);
    check(v.minor == b[offset + 5]);
    check(v.revision == b[offset + 6]);
    check(v.build == load_le<std::uint32_t>(std::span<const std::uint8_t, 4>(&b[offset + 7], 4)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nyra::device;
    orvik_logger::ScopedCapture capture;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto decoded = info::from_ddc_vcp(bytes);

    if (size != layout::kSize) {
        check(!decoded.has_value());
        check(decoded.error() == DeviceAccessError::of(DeviceAccessError::Kind::DataInvalid));
        return 0;
    }
    check(decoded.has_value());
    const auto b = bytes.first<layout::kSize>();
    const DeviceInfo& d = *decoded;
    const std::uint8_t image = b[layout::kActiveImage];
    check(d.active_image == (image == 0   ? ActiveImage::Bootloader
                             : image == 1 ? ActiveImage::Image1
                             : image == 2 ? ActiveImage::Image2
                                          : ActiveImage::Invalid));
    const std::uint8_t type = b[layout::kUnitType];
    check(static_cast<std::uint8_t>(d.unit_type) == (type >= 1 && type <= 3 ? type : 0));
    check(d.silicon_id == load_le<std::uint32_t>(b.subspan<layout::kSiliconId, 4>()));
    check_version(b, layout::kBootloaderVersion, d.bootloader_version);
    check_version(b, layout::kFwVersion0, d.fw_version[0]);
    check_version(b, layout::kFwVersion1, d.fw_version[1]);
    for (std::size_t i = 0; i < 16; ++i)
        check(static_cast<std::uint8_t>(d.nyra_id >> (8 * i)) == b[layout::kNyraId + i]);
    check(!debug(d).empty());
    return 0;
}
