// Opening a USB-C unit by its HID path, and opening it again after it re-enumerates.

#include <optional>

#include <orvik_logger/logger.hpp>

#include "nyra/device/device.hpp"
#include "nyra/device/usbc/usbc.hpp"

namespace nyra::device {

namespace {

constexpr std::string_view kLogTarget = usbc::kLogTarget;

DeviceAccessError hid_failure(std::string message) {
    return DeviceAccessError::from(UsbcError{UsbcError::Kind::HidError, std::move(message)});
}

/// Opens the unit of `device` again from its candidate once it is back on the bus after a reset
/// or a display-mode change (`what`).
std::expected<UsbcDevice, DeviceAccessError> reopen(UsbcDevice device, WaitFor what) {
    const DeviceHost host = device.host();
    DeviceCandidate candidate = device.candidate();
    // Kept apart: the candidate moves into every attempt.
    const WaitProgress waits = candidate.waits;
    {
        // The old handle points at a node that is gone; close it before opening the new one.
        const UsbcDevice released = std::move(device);
    }
    std::optional<UsbcDevice> found;
    auto attempt = [&](int) -> std::expected<void, DeviceAccessError> {
        auto opened = open_usbc(host, std::move(candidate));
        if (!opened) {
            candidate = std::move(opened.error().candidate);
            return std::unexpected(std::move(opened.error().error));
        }
        found.emplace(std::move(*opened));
        return {};
    };
    auto back = find_again(*host.clock, kFindAgain, kLogTarget, attempt, waits, what);
    if (back) return std::move(*found);
    ORVIK_ERROR(
        kLogTarget, "Retry threshold exceeded during reopening of Nyra USB-C, last error: {}",
        back.error().errors.empty() ? std::string("none") : to_string(back.error().errors.back()));
    return std::unexpected(not_back(what));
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
    return reopen(std::move(device), WaitFor::Restart);
}

std::expected<UsbcDevice, DeviceAccessError> set_display(UsbcDevice device, DisplayMode mode) {
    // The unit may drop off the bus before the write completes, so a failed write still means
    // the unit has to be opened again (send_display_mode logs the failure).
    (void)usbc::send_display_mode(device.handle(), mode);
    return reopen(std::move(device), WaitFor::DisplayChange);
}

}  // namespace nyra::device
