// libFuzzer target for the USB-C feature report 0xE0 decoder (info::from_usbc_report), built by
// scripts/fuzz. A log capture is held for every input so that each trace line is formatted too.
//
// Besides sanitizer findings, the target aborts when a result contradicts its input: a buffer
// is accepted exactly when it reaches the end of the identifier (52 bytes), and every field
// must come from the bytes that carry it.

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

namespace layout = nyra::device::info::usbc_report;
constexpr std::size_t kNeeded = layout::kNyraId + 8;

void check_packed(std::span<const std::uint8_t> b, std::size_t offset,
                  const nyra::device::FirmwareVersion& v) {
    check(v.build == static_cast<std::uint32_t>(b[offset] | (b[offset + 1] << 8)));
    check(v.revision == b[offset + 2]);
    check(v.major == (b[offset + 3] >> 4));
    check(v.minor == (b[offset + 3] & 0x0F));
    check(v.git_sha1 == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nyra::device;
    orvik_logger::ScopedCapture capture;
    const std::span<const std::uint8_t> b(data, size);
    const auto decoded = info::from_usbc_report(b);

    if (size < kNeeded) {
        check(!decoded.has_value());
        check(decoded.error() ==
              DeviceAccessError::from(UsbcError{UsbcError::Kind::FailedToReadDeviceInfo, {}}));
        return 0;
    }
    check(decoded.has_value());
    const DeviceInfo& d = *decoded;
    check(d.unit_type == UnitType::Usbc);
    const std::uint8_t image = b[layout::kActiveImage];
    check(d.active_image == (image == 0   ? ActiveImage::Bootloader
                             : image == 1 ? ActiveImage::Image1
                             : image == 2 ? ActiveImage::Image2
                                          : ActiveImage::Invalid));
    check(d.silicon_id ==
          nyra::bytes::load_le<std::uint32_t>(b.subspan(layout::kSiliconId).first<4>()));
    check_packed(b, layout::kBootloaderVersion, d.bootloader_version);
    check_packed(b, layout::kFwVersion0, d.fw_version[0]);
    check_packed(b, layout::kFwVersion1, d.fw_version[1]);
    check((d.nyra_id >> 64) == 0);
    check(static_cast<std::uint64_t>(d.nyra_id) ==
          nyra::bytes::load_le<std::uint64_t>(b.subspan(layout::kNyraId).first<8>()));
    check(!debug(d).empty());
    return 0;
}
