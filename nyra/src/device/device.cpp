#include "nyra/device/device.hpp"

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>

namespace nyra::device {

namespace {

std::uint32_t primary_serial(const DeviceCandidate& candidate) {
    const auto* ddc = std::get_if<DdcCandidate>(&candidate.transport);
    return ddc != nullptr ? ddc->primary_serial : 0;
}

}  // namespace

std::string describe(const DeviceCandidate& candidate) {
    if (const auto* ddc = std::get_if<DdcCandidate>(&candidate.transport)) {
        if (ddc->primary_serial == ddc->secondary_serial)
            return fmt::format("DDC serial {}", ddc->primary_serial);
        return fmt::format("DDC serials {} || {}", ddc->primary_serial, ddc->secondary_serial);
    }
    const auto& hid = std::get<UsbcCandidate>(candidate.transport).hid;
    if (hid.serial_number.empty()) return fmt::format("USB-C {}", hid.path);
    return fmt::format("USB-C {} (serial {})", hid.path, hid.serial_number);
}

DdcDevice::DdcDevice(DeviceHost host, DeviceCandidate candidate, orvik_monitor::HostMonitor monitor,
                     DeviceInfo info)
    : host_(std::move(host)),
      candidate_(std::move(candidate)),
      monitor_(std::move(monitor)),
      info_(info),
      current_serial_(primary_serial(candidate_)),
      serial_at_open_(primary_serial(candidate_)) {}

UsbcDevice::UsbcDevice(DeviceHost host, DeviceCandidate candidate,
                       std::unique_ptr<nyra::hid::HidDevice> handle, DeviceInfo info)
    : host_(std::move(host)),
      candidate_(std::move(candidate)),
      handle_(std::move(handle)),
      info_(info) {}

std::expected<NyraDevice, OpenError> open(const DeviceHost& host, DeviceCandidate candidate) {
    if (candidate.is_usbc()) {
        auto device = open_usbc(host, std::move(candidate));
        if (!device) return std::unexpected(std::move(device.error()));
        return NyraDevice{std::in_place_type<UsbcDevice>, std::move(*device)};
    }
    auto device = open_ddc(host, std::move(candidate));
    if (!device) return std::unexpected(std::move(device.error()));
    return NyraDevice{std::in_place_type<DdcDevice>, std::move(*device)};
}

const DeviceInfo& device_info(const NyraDevice& device) {
    return std::visit([](const auto& d) -> const DeviceInfo& { return d.device_info(); }, device);
}

std::expected<FirmwareVersion, DeviceAccessError> firmware_version(const NyraDevice& device) {
    return std::visit([](const auto& d) { return firmware_version(d); }, device);
}

std::expected<FirmwareVersion, DeviceAccessError> firmware_version(const UsbcDevice& device) {
    ORVIK_TRACE(kDeviceLogTarget, "firmware_version");
    const DeviceInfo& info = device.device_info();
    switch (info.active_image) {
        case ActiveImage::Image1:
            return info.firmware_version(0);
        case ActiveImage::Image2:
            return info.firmware_version(1);
        default:
            // The boot loader (or an image the unit cannot name) runs no firmware version.
            return std::unexpected(
                DeviceAccessError::of(DeviceAccessError::Kind::CommunicationError));
    }
}

std::expected<FirmwareVersion, DeviceAccessError> firmware_version(const DdcDevice& device) {
    ORVIK_TRACE(kDeviceLogTarget, "firmware_version");
    const DeviceInfo& info = device.device_info();
    ORVIK_TRACE(kDeviceLogTarget, "active image: {}", label(info.active_image));
    const std::size_t index = info.active_image == ActiveImage::Image2 ? 1 : 0;
    ORVIK_TRACE(kDeviceLogTarget, "fw_select: {}", index);
    return info.firmware_version(index);
}

}  // namespace nyra::device
