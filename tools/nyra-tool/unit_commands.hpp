#pragma once
// The commands that act on a unit: detect, info, slot read/write, birth, reset, display, led,
// edid write, screen set and firmware update. The command line is parsed into a UnitCommand
// first (no unit is touched by a bad command line), then run against a DeviceHost on the
// process's backends: the real host's, or the emulated bench's that NYRA_SIMULATOR selects.
//
// The unit is chosen with --unit PATH|SERIAL (a USB-C unit's HID path or serial-number string, a
// DDC unit's EDID serial); without it, the first unit found, USB-C units first. A command the
// unit's transport cannot carry out (the LED of a DDC unit) fails like any other operation.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nyra/device/device.hpp>
#include <nyra/device/info.hpp>

#include "backend_selection.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "tool_backends.hpp"
#include "trace_output.hpp"

namespace nyra_tool {

/// Options that may come before the command or among its arguments.
struct GlobalOptions {
    /// --unit PATH|SERIAL.
    std::optional<std::string> unit;
    /// --json: data as one JSON document on standard output.
    bool json = false;
    /// --trace[=text|json]: every exchange with the unit on standard error.
    TraceFormat trace = TraceFormat::Off;

    friend bool operator==(const GlobalOptions&, const GlobalOptions&) = default;
};

enum class UnitCommandKind {
    Detect,
    Info,
    SlotRead,
    SlotWrite,
    Birth,
    Reset,
    Display,
    Led,
    EdidWrite,
    ScreenSet,
    FirmwareUpdate,
};

/// Test screen A or B of the EDID builder, with the serial and product code to write (the
/// screen's own unless given).
struct ScreenChoice {
    char screen = 'A';
    std::optional<std::uint32_t> serial;
    std::optional<std::uint32_t> product;

    friend bool operator==(const ScreenChoice&, const ScreenChoice&) = default;
};

/// One parsed unit command. Only the members of its kind are meaningful.
struct UnitCommand {
    UnitCommandKind kind = UnitCommandKind::Detect;
    GlobalOptions options;
    std::uint8_t slot = 0;
    std::vector<std::uint8_t> payload;
    nyra::device::DisplayMode display = nyra::device::DisplayMode::Enable;
    nyra::device::LedMode led = nyra::device::LedMode::On;
    ScreenChoice screen;
    std::filesystem::path file;

    friend bool operator==(const UnitCommand&, const UnitCommand&) = default;
};

/// Whether `group` and `command` (the first two words) name a unit command.
bool is_unit_command(std::string_view group, std::string_view command);

/// Parses a unit command from its words (`args` starts with the group, "slot read 0"), with the
/// options already given before it. The error is the message for standard error.
std::expected<UnitCommand, std::string> parse_unit_command(Args args, GlobalOptions options);

/// Picks the unit `selector` names among `candidates` (USB-C: HID path or serial-number string;
/// DDC: EDID serial in decimal), or the first candidate without a selector. The error says that
/// nothing was found or that nothing matches.
std::expected<nyra::device::DeviceCandidate, std::string> choose_unit(
    const std::vector<nyra::device::DeviceCandidate>& candidates,
    const std::optional<std::string>& selector);

/// What the unit commands reach the units through.
struct UnitHost {
    nyra::device::DeviceHost host;
    /// "the real host" or "the emulated bench (usbc)", for messages.
    std::string description;
    /// Why `host.hid` is null, when it is.
    std::string hid_problem = "the HID library is not available";
};

/// Runs a parsed command. Returns the exit code.
int run_unit_command(const UnitCommand& command, const UnitHost& host, const Console& console);

/// The host the unit commands reach the units through on `backends`, with the vendor ID of USB-C
/// units `usb_vendor_id`.
UnitHost unit_host(const nyra_test_gui::Backends& backends, std::uint16_t usb_vendor_id);

/// The whole unit command as the tool runs it: parses `args`, then builds the host on the
/// process's backends (the vendor ID of USB-C units from the service settings) and runs the
/// command.
int unit_command(Args args, GlobalOptions options, const Console& console, ToolBackends& backends);

}  // namespace nyra_tool
