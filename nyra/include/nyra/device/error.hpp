#pragma once
// Errors of the device library. Each has a display text (operators, reports) and a debug form
// (variant name with payload, for log lines).

#include <string>

namespace nyra::device {

struct UsbcError {
    enum class Kind { HidError, InvalidEDID, ValueOutOfRange, FailedToReadDeviceInfo };
    Kind kind = Kind::HidError;
    std::string hid_message;  // HidError only: the HID library's own message

    friend bool operator==(const UsbcError&, const UsbcError&) = default;
};

struct DeviceAccessError {
    enum class Kind {
        InitError,
        ProbeError,          // payload: text
        CommunicationError,  // payload: text, optional (why, e.g. the unit did not come back)
        PacketError,         // payload: I/O error text
        FirmwareUpdateError,
        InvalidEDID,
        UsbcError,  // payload: usbc
        DataNotFound,
        DataTooLarge,
        DataInvalid,
        LostMonitor,
    };
    Kind kind = Kind::CommunicationError;
    std::string text;
    nyra::device::UsbcError usbc;

    static DeviceAccessError of(Kind k) { return DeviceAccessError{k, {}, {}}; }
    static DeviceAccessError probe(std::string t) { return {Kind::ProbeError, std::move(t), {}}; }
    static DeviceAccessError packet(std::string t) { return {Kind::PacketError, std::move(t), {}}; }
    static DeviceAccessError from(nyra::device::UsbcError e) {
        return {Kind::UsbcError, {}, std::move(e)};
    }

    friend bool operator==(const DeviceAccessError&, const DeviceAccessError&) = default;
};

std::string to_string(const UsbcError& e);
std::string debug(const UsbcError& e);
std::string to_string(const DeviceAccessError& e);
std::string debug(const DeviceAccessError& e);

}  // namespace nyra::device
