// The device-level firmware updates: the transport updates with what the opened unit carries
// (its channel or handle, the host's clock, the DeviceInfo read at open, the candidate's
// progress callback).

#include "nyra/device/ddc/firmware_update.hpp"
#include "nyra/device/device.hpp"
#include "nyra/device/usbc/firmware_update.hpp"

namespace nyra::device {

std::expected<void, DeviceAccessError> firmware_update(DdcDevice& device,
                                                       const std::filesystem::path& file) {
    return ddc::firmware_update(device.channel(), *device.host().clock, device.device_info(), file,
                                device.candidate().progress);
}

std::expected<void, DeviceAccessError> firmware_update(UsbcDevice& device,
                                                       const std::filesystem::path& image) {
    return usbc::write_fw(device.handle(), device.device_info(), image, device.candidate().progress,
                          *device.host().clock);
}

}  // namespace nyra::device
