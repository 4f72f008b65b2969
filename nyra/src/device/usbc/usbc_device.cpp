// Opening a USB-C unit by its HID path, and opening it again after it re-enumerates.

#include <chrono>

#include <orvik_logger/logger.hpp>

#include "nyra/device/device.hpp"
#include "nyra/device/usbc/usbc.hpp"

namespace nyra::device {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = usbc::kLogTarget;

/// Re-open: the wait before the first attempt and between attempts, and the number of attempts.
constexpr orvik_core::Duration kFirstWait = 1s;
constexpr orvik_core::Duration kRetryWait = 1s;
constexpr int kAttempts = 30;

DeviceAccessError hid_failure(std::string message) {
    return DeviceAccessError::from(UsbcError{UsbcError::Kind::HidError, std::move(message)});
}

/// Opens the unit of `device` again from its candidate once it is back on the bus.
std::expected<UsbcDevice, DeviceAccessError> reopen(UsbcDevice device) {
    const DeviceHost host = device.host();
    DeviceCandidate candidate = device.candidate();
    {
        // The old handle points at a node that is gone; close it before opening the new one.
        const UsbcDevice released = std::move(device);
    }
    host.clock->sleep_for(kFirstWait);
    for (int attempt = 0;; ++attempt) {
        auto opened = open_usbc(host, std::move(candidate));
        if (opened) return std::move(*opened);
        const std::string error = to_string(opened.error().error);
        ORVIK_WARN(kLogTarget, "Try {}: Timeout waiting for device reset: {}", attempt, error);
        if (attempt + 1 == kAttempts) {
            ORVIK_ERROR(kLogTarget,
                        "Retry threshold exceeded during reopening of Nyra USB-C, last error: {}",
                        error);
            return std::unexpected(
                DeviceAccessError::of(DeviceAccessError::Kind::CommunicationError));
        }
        candidate = std::move(opened.error().candidate);
        host.clock->sleep_for(kRetryWait);
    }
}

}  // namespace

std::expected<UsbcDevice, OpenError> open_usbc(const DeviceHost& host, DeviceCandidate candidate) {
    const auto* usbc = std::get_if<UsbcCandidate>(&candidate.transport);
    if (usbc == nullptr) {
        return std::unexpected(OpenError{DeviceAccessError::of(DeviceAccessError::Kind::InitError),
                                         std::move(candidate)});
    }
    ORVIK_TRACE(kLogTarget, "opening device");
    if (host.hid == nullptr) {
        return std::unexpected(
            OpenError{hid_failure("The HID library is not available"), std::move(candidate)});
    }
    auto handle = host.hid->open_path(usbc->hid.path);  // under the HID library's lock
    if (!handle) {
        return std::unexpected(
            OpenError{hid_failure(nyra::hid::to_string(handle.error())), std::move(candidate)});
    }
    ORVIK_TRACE(kLogTarget, "fetch_device_info");
    auto info = usbc::read_device_info(**handle);
    if (!info) return std::unexpected(OpenError{std::move(info.error()), std::move(candidate)});
    return UsbcDevice(host, std::move(candidate), std::move(*handle), *info);
}

std::expected<UsbcDevice, DeviceAccessError> reset(UsbcDevice device) {
    // A reset that never reached the unit leaves nothing to wait for; the device is dropped.
    if (auto sent = usbc::send_reset(device.handle()); !sent)
        return std::unexpected(std::move(sent.error()));
    return reopen(std::move(device));
}

std::expected<UsbcDevice, DeviceAccessError> set_display(UsbcDevice device, DisplayMode mode) {
    // The unit may drop off the bus before the write completes, so a failed write still means
    // the unit has to be opened again (send_display_mode logs the failure).
    (void)usbc::send_display_mode(device.handle(), mode);
    return reopen(std::move(device));
}

}  // namespace nyra::device
