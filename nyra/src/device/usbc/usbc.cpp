/*
 * Turns the operations on a USB-C unit into HID reports and checks the replies. Short commands
 * share one 8-byte report, while flash rows, EDID pages and factory slots have reports of their
 * own. No state is kept here between calls, but the unit keeps some: a slot must be selected
 * before it is read, and a flash row is framed by the commands that enter and leave flash mode.
 * HID failures and bad sizes come back as DeviceAccessError, and a success on a write means that
 * the report was sent, not that its effect was checked.
 */
#include "nyra/device/usbc/usbc.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "edid/builder.hpp"
#include "nyra/device/factory_slot.hpp"
#include "nyra/device/info_decode.hpp"
#include "nyra/device/usbc/protocol.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra::device::usbc {

namespace p = protocol;
using nyra::hid::HidDevice;
using nyra::hid::HidError;

namespace {

// For the kinds without a message of their own; the HID text stays empty.
std::unexpected<DeviceAccessError> usbc_error(UsbcError::Kind kind) {
    return std::unexpected(DeviceAccessError::from(UsbcError{kind, {}}));
}

// Keeps the HID error as text, so callers above this layer do not need the HID types.
DeviceAccessError hid_failure(const HidError& e) {
    return DeviceAccessError::from(UsbcError{UsbcError::Kind::HidError, nyra::hid::to_string(e)});
}

// Low byte first: row 1022 is 0x03FE and goes out as FE 03. The span must hold at least two bytes.
void put_u16(std::span<std::uint8_t> at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

/// Writes the 8-byte command report: ID, command, arguments, zeros.
std::expected<void, HidError> write_command(HidDevice& device, std::uint8_t command,
                                            std::span<const std::uint8_t> args) {
    // Zeroed at the start, so argument bytes that a command does not use go out as zeros.
    std::array<std::uint8_t, p::kCommandSize> report{};
    report[0] = p::kCommandReport;
    report[1] = command;
    // Arguments past kMaxCommandArgs are cut off without an error, which also keeps the copy
    // inside the report. A new command must fit its arguments into that limit.
    std::copy_n(args.begin(), std::min(args.size(), p::kMaxCommandArgs),
                report.begin() + p::kCommandArgs);
    auto written = device.write(report);
    if (!written) return std::unexpected(written.error());
    return {};
}

// Lets a command with fixed arguments be written inline. The list lives until the call returns, so
// viewing it through a span is fine.
std::expected<void, HidError> write_command(HidDevice& device, std::uint8_t command,
                                            std::initializer_list<std::uint8_t> args) {
    return write_command(device, command, std::span(args.begin(), args.size()));
}

// Names the row that the next row report is meant for.
std::expected<void, HidError> select_row(HidDevice& device, std::uint16_t row) {
    std::array<std::uint8_t, 2> arg{};
    put_u16(arg, row);
    return write_command(device, p::command::kFlashRow, arg);
}

}  // namespace

// Fails when the read fails, when the reply ends before the last field, or when the fields do not
// decode. The last two both become FailedToReadDeviceInfo, and the log tells them apart.
std::expected<DeviceInfo, DeviceAccessError> read_device_info(HidDevice& device) {
    std::array<std::uint8_t, p::kInfoSize> buffer{};
    // The first byte tells the HID library which report to fetch, so it must be set before the
    // call.
    buffer[0] = p::kInfoReport;
    auto count = device.get_feature_report(buffer);
    if (!count) return std::unexpected(hid_failure(count.error()));
    // The count is exact on hidraw and includes the report-ID byte, so a reply that stops
    // before the last field would otherwise decode as zeros (version 0.0.0, identifier 0). A
    // count past the buffer (a library that adds one) still means a full report.
    const std::size_t filled = std::min(*count, buffer.size());
    if (filled < info::usbc_report::kFieldsEnd) {
        ORVIK_ERROR(kLogTarget,
                    "Device info reply too short: {} bytes, at least {} expected. buffer: {:02x}",
                    *count, info::usbc_report::kFieldsEnd,
                    fmt::join(std::span(buffer).first(filled), ""));
        return usbc_error(UsbcError::Kind::FailedToReadDeviceInfo);
    }
    // Decodes just the bytes that the reply filled, not the zeros behind them.
    auto info = info::from_usbc_report(std::span(buffer).first(filled));
    if (!info) {
        ORVIK_ERROR(kLogTarget, "Error converting device info: {}", debug(info.error()));
        return usbc_error(UsbcError::Kind::FailedToReadDeviceInfo);
    }
    return *info;
}

// Returns as soon as the command is written. The unit then leaves the bus, so the caller has to
// wait for it and open it again.
Result send_reset(HidDevice& device) {
    ORVIK_INFO(kLogTarget, "Resetting device");
    if (auto w = write_command(device, p::command::kReset, {p::kResetArg}); !w)
        return std::unexpected(hid_failure(w.error()));
    return {};
}

// Logs a failed write itself, because set_display drops the result and opens the unit again either
// way.
Result send_display_mode(HidDevice& device, DisplayMode mode) {
    auto w = write_command(device, p::command::kDisplayMode, {p::display_mode_letter(mode)});
    if (!w) {
        ORVIK_ERROR(kLogTarget, "Error setting display: {}", nyra::hid::to_string(w.error()));
        return std::unexpected(hid_failure(w.error()));
    }
    ORVIK_INFO(kLogTarget, "Successfully set display");
    return {};
}

// The LED mode's bytes become the command's arguments, so they are subject to the argument limit
// of write_command.
Result set_led_mode(HidDevice& device, LedMode mode) {
    const auto bytes = p::led_mode_bytes(mode);
    if (auto w = write_command(device, p::command::kLedMode, bytes); !w)
        return std::unexpected(hid_failure(w.error()));
    return {};
}

// Writes one row and enters and leaves flash mode around it, so a caller can send rows one after
// another without any framing of its own.
Result write_flash_row(HidDevice& device, std::uint16_t row, std::span<const std::uint8_t> data) {
    // The report has room for exactly one row. A longer span would run past it and a shorter one
    // would leave zeros in the flash data.
    if (data.size() != p::kFlashRowSize) return usbc_error(UsbcError::Kind::ValueOutOfRange);

    // The mode and row commands are only logged when they fail: the row report and the closing
    // command still go out, and only a failed row report ends the call. A unit that missed
    // either command drops the row, which the version check after the update's reset shows.
    if (auto w = write_command(device, p::command::kFlashMode, {p::kFlashModeEnter}); !w)
        ORVIK_ERROR(kLogTarget, "Error setting flash mode: {}", nyra::hid::to_string(w.error()));
    if (auto w = select_row(device, row); !w)
        ORVIK_ERROR(kLogTarget, "Error setting flash row: {}", nyra::hid::to_string(w.error()));

    std::array<std::uint8_t, p::kFlashRowData + p::kFlashRowSize> report{};
    report[0] = p::kFlashRowReport;
    report[1] = p::kFlashRowMagic;
    // The row number is sent again inside the report, in addition to the row command above, and
    // both come from the same value.
    put_u16(std::span(report).subspan(p::kFlashRowNumber, 2), row);
    std::ranges::copy(data, report.begin() + p::kFlashRowData);
    if (auto w = device.write(report); !w) return std::unexpected(hid_failure(w.error()));

    if (auto w = write_command(device, p::command::kFlashMode, {p::kFlashModeLeave}); !w)
        ORVIK_ERROR(kLogTarget, "Error setting flash mode: {}", nyra::hid::to_string(w.error()));
    return {};
}

// Builds the whole EDID before anything is sent, so a screen that cannot be encoded leaves the
// unit's EDID alone.
Result write_edid(HidDevice& device, const SimpleScreen& screen, std::uint32_t serial,
                  std::uint16_t product_code) {
    auto image = edid::build_usbc_edid(screen, serial, product_code);
    if (!image) {
        ORVIK_ERROR(kLogTarget, "Error building EDID for {}: {}", edid::to_string(screen),
                    edid::to_string(image.error()));
        return usbc_error(UsbcError::Kind::InvalidEDID);
    }
    return write_edid_bytes(device, *image);
}

Result write_edid_bytes(HidDevice& device, std::span<const std::uint8_t> edid) {
    // Only whole pages go out: a shorter EDID would leave the rest of its page undefined and
    // bytes past the extension block would be dropped without notice.
    if (edid.empty() || edid.size() % p::kEdidPageSize != 0 ||
        edid.size() > p::kMaxEdidPages * p::kEdidPageSize) {
        ORVIK_ERROR(kLogTarget, "Refusing an EDID of {} bytes: 128 or 256 bytes expected",
                    edid.size());
        return usbc_error(UsbcError::Kind::InvalidEDID);
    }
    // With pages of 128 bytes, an EDID of 256 bytes gives pages 0 and 1. The check above rules out
    // a remainder.
    const std::size_t pages = edid.size() / p::kEdidPageSize;
    // Pages go out in ascending order and the first failure ends the loop, so pages sent before it
    // stay written.
    for (std::size_t page = 0; page < pages; ++page) {
        ORVIK_TRACE(kLogTarget, "Writing page {}", page);
        std::array<std::uint8_t, p::kEdidPageReportSize> report{};
        report[0] = p::kEdidPageReport;
        report[1] = p::kEdidPageMagic;
        put_u16(std::span(report).subspan(p::kEdidPageNumber, 2), static_cast<std::uint16_t>(page));
        std::ranges::copy(edid.subspan(page * p::kEdidPageSize, p::kEdidPageSize),
                          report.begin() + p::kEdidPageData);
        // The HID error's text is dropped here; the caller gets a plain CommunicationError, unlike
        // the HID failures of the other operations.
        if (!device.send_feature_report(report))
            return std::unexpected(
                DeviceAccessError::of(DeviceAccessError::Kind::CommunicationError));
    }
    return {};
}

// Reads a slot in two steps, select and fetch, and returns the decoded payload. Numbers that name
// no slot are refused before anything is sent.
std::expected<std::vector<std::uint8_t>, DeviceAccessError> factory_slot(HidDevice& device,
                                                                         std::uint8_t slot) {
    const auto named = factory_slot_from_number(slot);
    if (!named) return usbc_error(UsbcError::Kind::ValueOutOfRange);

    // The fetch below carries no slot number, so the selection must come first, with no other
    // selection on the same unit in between.
    if (auto w = write_command(device, p::command::kSelectSlot, {slot}); !w)
        return std::unexpected(hid_failure(w.error()));
    ORVIK_TRACE(kLogTarget, "Factory read slot {} ({}) set", debug(*named), slot);

    std::array<std::uint8_t, p::kSlotReportSize> buffer{};
    buffer[0] = p::kSlotReadReport;
    buffer[1] = p::kSlotReadMagic;
    auto count = device.get_feature_report(buffer);
    if (!count) return std::unexpected(hid_failure(count.error()));

    // The count includes the report-ID byte (see hid.hpp), so a full report gives 68.
    if (*count > buffer.size()) {
        ORVIK_ERROR(kLogTarget,
                    "Data length too long. Length is {} but expected {}. buffer: {:02x}", *count,
                    buffer.size(), fmt::join(buffer, ""));
        return std::unexpected(DeviceAccessError::of(DeviceAccessError::Kind::DataInvalid));
    }
    // At least one byte of the block must have arrived; a reply that ends with the header holds no
    // slot data.
    if (*count <= p::kSlotReadBlock) {
        ORVIK_ERROR(kLogTarget,
                    "Factory slot reply too short. Length is {} but at least {} expected. "
                    "buffer: {:02x}",
                    *count, p::kSlotReadBlock + 1, fmt::join(buffer, ""));
        return std::unexpected(DeviceAccessError::of(DeviceAccessError::Kind::DataInvalid));
    }

    // The block runs to the end of the report; bytes the reply did not fill are zero.
    const auto block = std::span<const std::uint8_t>(buffer).subspan(p::kSlotReadBlock);
    auto payload = factory_slot::decode_slot(block, factory_slot::BlockVariant::Standard);
    if (!payload) {
        // All decoding failures become DataNotFound, so a caller cannot tell the reasons apart;
        // just the log names them.
        ORVIK_ERROR(kLogTarget, "Error processing factory slot data: {}", debug(payload.error()));
        return std::unexpected(DeviceAccessError::of(DeviceAccessError::Kind::DataNotFound));
    }
    // Copied into a vector of its own, so the result does not depend on the local buffer.
    return std::vector<std::uint8_t>(payload->begin(), payload->end());
}

// Checks the slot number and the payload size, encodes the block and sends it in a single report.
// The slot is not read back.
Result set_factory_slot(HidDevice& device, std::uint8_t slot,
                        std::span<const std::uint8_t> payload) {
    if (slot >= p::kSlotCount) return usbc_error(UsbcError::Kind::ValueOutOfRange);
    // Checked before encoding, so an oversized payload gets DataTooLarge. A payload of exactly
    // kMaxPayload bytes passes.
    if (payload.size() > factory_slot::kMaxPayload) {
        fmt::print("Data too large for factory slot: {} > {}\n", payload.size(),
                   factory_slot::kMaxPayload);
        return std::unexpected(DeviceAccessError::of(DeviceAccessError::Kind::DataTooLarge));
    }
    // Uses the same block variant as factory_slot, which has to match for the data to be readable
    // again.
    auto block = factory_slot::encode_slot(payload, factory_slot::BlockVariant::Standard);
    if (!block) return std::unexpected(block.error());

    std::array<std::uint8_t, p::kSlotReportSize> report{};
    report[0] = p::kSlotWriteReport;
    report[1] = p::kSlotWriteMagic;
    // The report itself names the slot, so writing needs no select command before it.
    report[p::kSlotWriteSlot] = slot;
    std::ranges::copy(*block, report.begin() + p::kSlotWriteBlock);
    if (auto sent = device.send_feature_report(report); !sent)
        return std::unexpected(hid_failure(sent.error()));
    return {};
}

}  // namespace nyra::device::usbc
