/*
 * Turns the device errors into text in two forms: to_string gives a sentence for people, and debug
 * gives the kind's name with its payload in parentheses. Both look the kind up in a constant table
 * and add a message for the kinds that carry one. A DeviceAccessError that wraps a UsbcError
 * formats the inner error with the function of the same form.
 */
#include "nyra/device/error.hpp"

#include <array>

#include <fmt/format.h>

#include "orvik_core/kind_table.hpp"

namespace nyra::device {
namespace {

using UK = UsbcError::Kind;
// One row per kind: the kind, its name for debug and its text for to_string. The array size is
// fixed, so a new row needs a new count as well.
constexpr std::array<orvik_core::KindText<UK>, 4> kUsbcTexts{{
    {UK::HidError, "HidError", "HID error"},
    {UK::InvalidEDID, "InvalidEDID", "EDID provided is invalid"},
    {UK::ValueOutOfRange, "ValueOutOfRange", "Value is out of range"},
    {UK::FailedToReadDeviceInfo, "FailedToReadDeviceInfo", "Error reading device info"},
}};
// Names the last row's kind, so this line has to be looked at when a kind is added. A table that
// does not pass stops the build.
static_assert(orvik_core::covers(kUsbcTexts, UK::FailedToReadDeviceInfo));
static_assert(orvik_core::texts_distinct(kUsbcTexts));

using DK = DeviceAccessError::Kind;
constexpr std::array<orvik_core::KindText<DK>, 11> kDeviceTexts{{
    {DK::InitError, "InitError", "Device initialization error"},
    {DK::ProbeError, "ProbeError", "Device probe error"},
    {DK::CommunicationError, "CommunicationError", "Communication error"},
    {DK::PacketError, "PacketError", "Packet error reading or parsing data"},
    {DK::FirmwareUpdateError, "FirmwareUpdateError", "Firmware update error"},
    {DK::InvalidEDID, "InvalidEDID", "EDID does not exist or is invalid"},
    {DK::UsbcError, "UsbcError", "Nyra USB-C error"},
    {DK::DataNotFound, "DataNotFound", "Storage slot data not found"},
    {DK::DataTooLarge, "DataTooLarge", "Storage slot data is too large"},
    {DK::DataInvalid, "DataInvalid", "Storage slot data is invalid"},
    {DK::LostMonitor, "LostMonitor", "Lost monitor reference"},
}};
// The same build-time checks as for the USB-C table, here against its own last kind.
static_assert(orvik_core::covers(kDeviceTexts, DK::LostMonitor));
static_assert(orvik_core::texts_distinct(kDeviceTexts));

}  // namespace

std::string to_string(const UsbcError& e) {
    const auto& row = orvik_core::row(kUsbcTexts, e.kind);
    // The HID message is used for this kind alone; for the others it is ignored.
    if (e.kind == UK::HidError) return fmt::format("{}: {}", row.text, e.hid_message);
    return std::string(row.text);
}

std::string debug(const UsbcError& e) {
    const auto& row = orvik_core::row(kUsbcTexts, e.kind);
    // The {:?} format quotes and escapes the message, so a line break in it cannot split a log
    // line: HidError("timed out").
    if (e.kind == UK::HidError) return fmt::format("{}({:?})", row.name, e.hid_message);
    return std::string(row.name);
}

// A HID failure passes through both tables and reads "Nyra USB-C error: HID error: timed out".
std::string to_string(const DeviceAccessError& e) {
    const auto& row = orvik_core::row(kDeviceTexts, e.kind);
    switch (e.kind) {
        case DK::CommunicationError:
            // The text is optional for this kind; without it the bare text avoids a trailing
            // colon.
            if (e.text.empty()) return std::string(row.text);
            return fmt::format("{}: {}", row.text, e.text);
        case DK::ProbeError:
        case DK::PacketError:
            return fmt::format("{}: {}", row.text, e.text);
        case DK::UsbcError:
            return fmt::format("{}: {}", row.text, to_string(e.usbc));
        default:
            return std::string(row.text);
    }
}

// Nests like the error itself: UsbcError(HidError("timed out")). The inner part is already
// formatted, so it is not quoted again.
std::string debug(const DeviceAccessError& e) {
    const auto& row = orvik_core::row(kDeviceTexts, e.kind);
    switch (e.kind) {
        case DK::CommunicationError:
            if (e.text.empty()) return std::string(row.name);
            return fmt::format("{}({:?})", row.name, e.text);
        case DK::ProbeError:
        case DK::PacketError:
            return fmt::format("{}({:?})", row.name, e.text);
        case DK::UsbcError:
            return fmt::format("{}({})", row.name, debug(e.usbc));
        default:
            return std::string(row.name);
    }
}

}  // namespace nyra::device
