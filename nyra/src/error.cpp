#include "nyra/device/error.hpp"

#include <fmt/format.h>

namespace nyra::device {

std::string to_string(const UsbcError& e) {
    switch (e.kind) {
        case UsbcError::Kind::HidError:
            return fmt::format("HID error: {}", e.hid_message);
        case UsbcError::Kind::InvalidEDID:
            return "EDID provided is invalid";
        case UsbcError::Kind::ValueOutOfRange:
            return "Value is out of range";
        case UsbcError::Kind::FailedToReadDeviceInfo:
            return "Error reading device info";
    }
    return "Unknown USB-C error";
}

std::string debug(const UsbcError& e) {
    switch (e.kind) {
        case UsbcError::Kind::HidError:
            return fmt::format("HidError({:?})", e.hid_message);
        case UsbcError::Kind::InvalidEDID:
            return "InvalidEDID";
        case UsbcError::Kind::ValueOutOfRange:
            return "ValueOutOfRange";
        case UsbcError::Kind::FailedToReadDeviceInfo:
            return "FailedToReadDeviceInfo";
    }
    return "Unknown";
}

std::string to_string(const DeviceAccessError& e) {
    using K = DeviceAccessError::Kind;
    switch (e.kind) {
        case K::InitError:
            return "Device initialization error";
        case K::ProbeError:
            return fmt::format("Device probe error: {}", e.text);
        case K::CommunicationError:
            return "Communication error";
        case K::PacketError:
            return fmt::format("Packet error reading or parsing data: {}", e.text);
        case K::FirmwareUpdateError:
            return "Firmware update error";
        case K::InvalidEDID:
            return "EDID does not exist or is invalid";
        case K::UsbcError:
            return fmt::format("Nyra USB-C error: {}", to_string(e.usbc));
        case K::DataNotFound:
            return "Storage slot data not found";
        case K::DataTooLarge:
            return "Storage slot data is too large";
        case K::DataInvalid:
            return "Storage slot data is invalid";
        case K::LostMonitor:
            return "Lost monitor reference";
    }
    return "Unknown device error";
}

std::string debug(const DeviceAccessError& e) {
    using K = DeviceAccessError::Kind;
    switch (e.kind) {
        case K::InitError:
            return "InitError";
        case K::ProbeError:
            return fmt::format("ProbeError({:?})", e.text);
        case K::CommunicationError:
            return "CommunicationError";
        case K::PacketError:
            return fmt::format("PacketError({:?})", e.text);
        case K::FirmwareUpdateError:
            return "FirmwareUpdateError";
        case K::InvalidEDID:
            return "InvalidEDID";
        case K::UsbcError:
            return fmt::format("UsbcError({})", debug(e.usbc));
        case K::DataNotFound:
            return "DataNotFound";
        case K::DataTooLarge:
            return "DataTooLarge";
        case K::DataInvalid:
            return "DataInvalid";
        case K::LostMonitor:
            return "LostMonitor";
    }
    return "Unknown";
}

}  // namespace nyra::device
