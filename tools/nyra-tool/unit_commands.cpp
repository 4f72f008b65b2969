/*
 * Takes a unit command from its words to an exit code. parse_unit_command finds the words in a
 * fixed table, takes out the global options and checks the rest without touching hardware.
 * run_unit_command then starts the trace, lists the candidates of both transports, picks one,
 * refuses what its transport cannot do, opens it and passes it to the function for the command.
 * Errors travel as texts in std::expected until failure() turns them into an exit code. Checks
 * that need no open unit come before the open, so a command they refuse leaves the unit unopened.
 */
#include "unit_commands.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nyra/device/birth_certificate.hpp>
#include <nyra/device/factory_slot.hpp>
#include <nyra/device/manager.hpp>
#include <nyra/device/usbc/usbc.hpp>
#include <orvik_core/hex.hpp>
#include <orvik_core/json.hpp>

#include "edid/builder.hpp"
#include "firmware_file.hpp"
#include "progress_display.hpp"

namespace nyra_tool {

namespace {

using nyra::device::DeviceCandidate;
using nyra::device::DisplayMode;
using nyra::device::LedMode;
using orvik_core::Json;

// ---- the command line ------------------------------------------------------------------------

// The unit commands by their words: group, then command (empty for one-word commands).
struct CommandName {
    std::string_view group;
    std::string_view command;
    UnitCommandKind kind;
    bool prints_data;  // accepts --json
};
// A new command needs a row here, a case in parse_unit_command's switch and one in
// run_unit_command's. A row without a parsing case is found and then still answered as an unknown
// command.
constexpr std::array kCommands{
    CommandName{"detect", "", UnitCommandKind::Detect, true},
    CommandName{"info", "", UnitCommandKind::Info, true},
    CommandName{"slot", "read", UnitCommandKind::SlotRead, true},
    CommandName{"slot", "write", UnitCommandKind::SlotWrite, false},
    CommandName{"birth", "", UnitCommandKind::Birth, true},
    CommandName{"reset", "", UnitCommandKind::Reset, false},
    CommandName{"display", "", UnitCommandKind::Display, false},
    CommandName{"led", "", UnitCommandKind::Led, false},
    CommandName{"edid", "write", UnitCommandKind::EdidWrite, false},
    CommandName{"screen", "set", UnitCommandKind::ScreenSet, false},
    CommandName{"firmware", "update", UnitCommandKind::FirmwareUpdate, false},
};

// A row with an empty command matches whatever second word follows: "info --json" and "info foo"
// both find info, and foo is left for the argument check to refuse. "slot erase" matches no row
// and gives null. The pointer is into the constant table, so it stays valid.
const CommandName* find_command(std::string_view group, std::string_view command) {
    for (const auto& c : kCommands)
        if (c.group == group && (c.command.empty() || c.command == command)) return &c;
    return nullptr;
}

std::string name_of(const CommandName& c) {
    return c.command.empty() ? std::string(c.group) : fmt::format("{} {}", c.group, c.command);
}

// Takes plain decimal digits that fill the whole text and do not exceed max. "12x" stops before
// the end, "-1" and "0x10" are not unsigned decimal numbers, and 4294967296 overflows 32 bits; all
// of them give nullopt, as does empty text.
std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t max) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value > max) return std::nullopt;
    return value;
}

// Hexadecimal words: blanks, colons and commas between digits, an optional 0x before each word.
std::optional<std::vector<std::uint8_t>> parse_hex(const std::vector<std::string_view>& words) {
    // The digits of all words are joined before decoding, so word borders need not fall between
    // bytes: "0x0A 1:2" becomes 0A12, two bytes, and the separate words "1" and "2" become the
    // single byte 12.
    std::string digits;
    for (auto w : words) {
        // Only a prefix at the start of a word is removed. In one quoted word "0x0A 0x0B" the
        // second x stays among the digits and goes to decode_hex.
        if (w.starts_with("0x") || w.starts_with("0X")) w.remove_prefix(2);
        for (const char ch : w)
            if (ch != ' ' && ch != ':' && ch != ',') digits += ch;
    }
    // No digits at all is refused, so a slot write without a payload never turns into a write of
    // zero bytes.
    if (digits.empty()) return std::nullopt;
    auto bytes = orvik_core::decode_hex(digits);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Pairs a command-line word with the library's value. The tables are read both ways: by word in
// choose() while parsing, and by value in display() and led() to name the mode in a message. A
// mode missing from its table would leave those reverse lookups at end().
template <typename T>
struct Choice {
    std::string_view word;
    T value;
};
constexpr std::array kDisplayModes{Choice<DisplayMode>{"enable", DisplayMode::Enable},
                                   Choice<DisplayMode>{"disable", DisplayMode::Disable},
                                   Choice<DisplayMode>{"reattach", DisplayMode::Reattach}};
constexpr std::array kLedModes{Choice<LedMode>{"on", LedMode::On},
                               Choice<LedMode>{"flash", LedMode::Flash},
                               Choice<LedMode>{"off", LedMode::Off}};

// The match is exact and case-sensitive, so "Enable" gives nullopt where "enable" is found.
template <typename T, std::size_t N>
std::optional<T> choose(const std::array<Choice<T>, N>& choices, std::string_view word) {
    const auto it = std::ranges::find(choices, word, &Choice<T>::word);
    if (it == choices.end()) return std::nullopt;
    return it->value;
}

// --screen A|B [--serial N] [--product N]; the product code is 16 bits on USB-C units.
std::expected<ScreenChoice, std::string> parse_screen(const std::string& name,
                                                      const std::vector<std::string_view>& words,
                                                      std::uint32_t product_max) {
    // The options may come in any order, and a repeated one overwrites the earlier: "--serial 1
    // --serial 2" leaves 2. A serial or product not given stays empty, and set_screen then fills
    // in the test screen's own.
    ScreenChoice choice;
    bool screen_given = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view a = words[i];
        if (a != "--screen" && a != "--serial" && a != "--product")
            return std::unexpected(fmt::format("{}: unknown argument '{}'", name, a));
        if (i + 1 >= words.size())
            return std::unexpected(fmt::format("{}: {} needs a value", name, a));
        // The next word is taken as the value whatever it looks like, so "--screen --serial" is
        // refused as a bad screen name, not as a missing value.
        const std::string_view v = words[++i];
        if (a == "--screen") {
            if (v != "A" && v != "a" && v != "B" && v != "b")
                return std::unexpected(fmt::format("--screen must be A or B, got '{}'", v));
            // Lower case is folded here because test_screen compares with capital B only.
            choice.screen = (v == "A" || v == "a") ? 'A' : 'B';
            screen_given = true;
        } else if (a == "--serial") {
            choice.serial = parse_number(v, 0xFFFFFFFF);
            if (!choice.serial)
                return std::unexpected(
                    fmt::format("--serial needs a number 0..4294967295, got '{}'", v));
        } else {
            choice.product = parse_number(v, product_max);
            if (!choice.product)
                return std::unexpected(
                    fmt::format("--product needs a number 0..{}, got '{}'", product_max, v));
        }
    }
    if (!screen_given) return std::unexpected(fmt::format("{}: --screen A|B is required", name));
    return choice;
}

}  // namespace

// Uses the same lookup as parse_unit_command, so the two agree on which words form a unit command.
// For a one-word command the second argument has no influence.
bool is_unit_command(std::string_view group, std::string_view command) {
    return find_command(group, command) != nullptr;
}

// `options` arrives with what the caller has already set and is completed by the global options
// found among the command's words. Only words that are not global options reach the command's own
// checks, so "slot --json read" fails as a command name while "slot read --json 2" and "slot read
// 2 --json" mean the same.
std::expected<UnitCommand, std::string> parse_unit_command(Args args, GlobalOptions options) {
    // Missing words become empty views. An empty group matches no row, so an empty command line
    // ends as an unknown command and not as a read past the end.
    const std::string_view group = args.empty() ? std::string_view{} : args[0];
    const std::string_view second = args.size() > 1 ? args[1] : std::string_view{};
    const CommandName* named = find_command(group, second);
    if (named == nullptr) return std::unexpected(fmt::format("unknown command '{}'", group));
    const std::string name = name_of(*named);

    // The command's own words, with the global options taken out wherever they stand.
    std::vector<std::string_view> words;
    // Starts from the incoming options, so a unit set before the command and another after it
    // count as given twice. The trace option has no such check: the last one wins.
    bool unit_given = options.unit.has_value();
    // Skips the words that named the command: one for "info", two for "slot read".
    for (std::size_t i = named->command.empty() ? 1 : 2; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--json") {
            options.json = true;
        } else if (auto trace = parse_trace_option(a)) {
            // The outer optional says the word is a trace option, the inner expected whether its
            // format is known; hence the two dereferences for the value.
            if (!*trace) return std::unexpected(trace->error());
            options.trace = **trace;
        } else if (a == "--unit" || a.starts_with("--unit=")) {
            std::string_view value;
            if (a == "--unit") {
                if (i + 1 >= args.size()) return std::unexpected("--unit needs a path or serial");
                // The following word is consumed unseen, so "--unit --json" selects a unit called
                // "--json" and does not turn JSON on.
                value = args[++i];
            } else {
                // Seven is the length of "--unit=", so "--unit=123" leaves "123"; nothing after
                // the sign is caught by the empty check below.
                value = a.substr(7);
            }
            if (value.empty()) return std::unexpected("--unit needs a path or serial");
            if (unit_given) return std::unexpected("--unit given twice");
            options.unit = std::string(value);
            unit_given = true;
        } else {
            words.push_back(a);
        }
    }
    // Checked after the loop because the flag may stand anywhere among the words or may already
    // have been set in the incoming options.
    if (options.json && !named->prints_data)
        return std::unexpected(fmt::format("--json: '{}' writes no data", name));

    UnitCommand cmd;
    cmd.kind = named->kind;
    cmd.options = options;
    // Captures by reference, so it returns cmd with the kind and options set just above.
    const auto no_arguments = [&]() -> std::expected<UnitCommand, std::string> {
        if (!words.empty())
            return std::unexpected(fmt::format("{}: unknown argument '{}'", name, words[0]));
        return cmd;
    };
    switch (named->kind) {
        case UnitCommandKind::Detect:
        case UnitCommandKind::Info:
        case UnitCommandKind::Birth:
        case UnitCommandKind::Reset:
            return no_arguments();
        case UnitCommandKind::SlotRead:
        case UnitCommandKind::SlotWrite: {
            const bool write = named->kind == UnitCommandKind::SlotWrite;
            if (words.empty())
                return std::unexpected(fmt::format("{}: give the slot number{}", name,
                                                   write ? " and the payload in hexadecimal" : ""));
            // This bound keeps the cast below from losing bits, and slot_read counts on it when it
            // dereferences the name looked up for the slot.
            const auto slot = parse_number(words[0], 3);
            if (!slot)
                return std::unexpected(
                    fmt::format("{}: the slot number is 0 to 3, got '{}'", name, words[0]));
            cmd.slot = static_cast<std::uint8_t>(*slot);
            if (!write) {
                if (words.size() > 1)
                    return std::unexpected(
                        fmt::format("{}: unknown argument '{}'", name, words[1]));
                return cmd;
            }
            // Everything after the slot number belongs to the payload, so the bytes may be one
            // word or many: "slot write 1 0A0B" and "slot write 1 0A 0B" carry the same two bytes.
            const auto payload =
                parse_hex(std::vector<std::string_view>(words.begin() + 1, words.end()));
            if (!payload)
                return std::unexpected(
                    fmt::format("{}: HEX must be an even number of hexadecimal digits", name));
            // The size is known from the command line alone, so an oversized payload is refused
            // before a unit is looked for.
            if (payload->size() > nyra::device::factory_slot::kMaxPayload)
                return std::unexpected(fmt::format("{}: a slot holds at most {} bytes, got {}",
                                                   name, nyra::device::factory_slot::kMaxPayload,
                                                   payload->size()));
            cmd.payload = *payload;
            return cmd;
        }
        case UnitCommandKind::Display:
        case UnitCommandKind::Led: {
            const bool display = named->kind == UnitCommandKind::Display;
            const char* wanted = display ? "enable, disable or reattach" : "on, flash or off";
            if (words.size() != 1)
                return std::unexpected(fmt::format("{}: give one of {}", name, wanted));
            if (display) {
                const auto mode = choose(kDisplayModes, words[0]);
                if (!mode)
                    return std::unexpected(
                        fmt::format("{}: give one of {}, got '{}'", name, wanted, words[0]));
                cmd.display = *mode;
            } else {
                const auto mode = choose(kLedModes, words[0]);
                if (!mode)
                    return std::unexpected(
                        fmt::format("{}: give one of {}, got '{}'", name, wanted, words[0]));
                cmd.led = *mode;
            }
            return cmd;
        }
        case UnitCommandKind::EdidWrite:
        case UnitCommandKind::ScreenSet: {
            // The product limit depends on the command: 70000 passes for "screen set" but is
            // refused for "edid write", whose largest value is 65535.
            const auto screen = parse_screen(
                name, words, named->kind == UnitCommandKind::EdidWrite ? 0xFFFF : 0xFFFFFFFF);
            if (!screen) return std::unexpected(screen.error());
            cmd.screen = *screen;
            return cmd;
        }
        case UnitCommandKind::FirmwareUpdate:
            if (words.size() != 1)
                return std::unexpected(fmt::format("{}: give exactly one FILE", name));
            cmd.file = std::filesystem::path(std::string(words[0]));
            return cmd;
    }
    // Each case above returns, so this is reached only by a kind that has a table row but no case.
    return std::unexpected(fmt::format("unknown command '{}'", group));
}

// ---- choosing the unit -----------------------------------------------------------------------

std::expected<DeviceCandidate, std::string> choose_unit(
    const std::vector<DeviceCandidate>& candidates, const std::optional<std::string>& selector) {
    if (candidates.empty()) return std::unexpected(std::string("no unit found"));
    // The first candidate is the default. list_candidates puts USB-C units first, so with its list
    // a DDC unit is the default only when no USB-C unit was found.
    if (!selector) return candidates.front();
    // Parsed once for the DDC comparison, where serials are numbers; a path or other text gives
    // nullopt and then matches no DDC unit. "0012" therefore finds DDC serial 12, while a USB-C
    // serial must match character for character.
    const auto serial = parse_number(*selector, 0xFFFFFFFF);
    for (const auto& c : candidates) {
        if (const auto* usbc = std::get_if<nyra::device::UsbcCandidate>(&c.transport)) {
            if (usbc->hid.path == *selector || usbc->hid.serial_number == *selector) return c;
        } else if (const auto* ddc = std::get_if<nyra::device::DdcCandidate>(&c.transport)) {
            // Either of the unit's two serials selects it. The first match in list order is
            // returned, so a USB-C unit whose serial text equals the selector comes before a DDC
            // unit with that number.
            if (serial && (ddc->primary_serial == *serial || ddc->secondary_serial == *serial))
                return c;
        }
    }
    return std::unexpected(
        fmt::format("no unit matches '--unit {}' ('nyra-tool detect' lists the units)", *selector));
}

// ---- running ---------------------------------------------------------------------------------

namespace {

using nyra::device::DeviceAccessError;
using nyra::device::FirmwareVersion;
using nyra::device::NyraDevice;
using nyra::device::UsbcDevice;

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out += fmt::format("{}{:02x}", i == 0 ? "" : " ", bytes[i]);
    return out;
}

int print_json(const Console& console, const Json& value) {
    // The whole text is made before anything is printed, so a value that cannot be serialised
    // gives an error and no partial JSON.
    const auto text = orvik_core::to_json_text(value, 2);
    if (!text) return failure(console, orvik_core::to_string(text.error()));
    console.print("{}\n", *text);
    return kExitOk;
}

Json version_json(const FirmwareVersion& v) {
    Json j;
    j["major"] = v.major;
    j["minor"] = v.minor;
    j["revision"] = v.revision;
    j["build"] = v.build;
    j["git_sha1"] = v.git_sha1;
    j["text"] = nyra::device::to_string(v);
    return j;
}

Json candidate_json(const DeviceCandidate& c) {
    Json j;
    if (const auto* usbc = std::get_if<nyra::device::UsbcCandidate>(&c.transport)) {
        j["transport"] = "usbc";
        j["path"] = usbc->hid.path;
        j["serial"] = usbc->hid.serial_number;
        j["vendor_id"] = usbc->hid.vendor_id;
        j["product_id"] = usbc->hid.product_id;
        j["manufacturer"] = usbc->hid.manufacturer_string;
        j["product"] = usbc->hid.product_string;
    } else {
        // A transport that is not USB-C is taken to be DDC here and in candidate_line; std::get
        // would throw for a third alternative, so adding one means changing both functions.
        const auto& ddc = std::get<nyra::device::DdcCandidate>(c.transport);
        j["transport"] = "ddc";
        j["serial"] = ddc.primary_serial;
    }
    return j;
}

std::string candidate_line(const DeviceCandidate& c) {
    if (const auto* usbc = std::get_if<nyra::device::UsbcCandidate>(&c.transport)) {
        const auto& h = usbc->hid;
        return fmt::format("USB-C  {}  serial {}  {:04x}:{:04x} {} {}", h.path,
                           h.serial_number.empty() ? "(none)" : h.serial_number, h.vendor_id,
                           h.product_id, h.manufacturer_string, h.product_string);
    }
    return fmt::format("DDC    serial {}",
                       std::get<nyra::device::DdcCandidate>(c.transport).primary_serial);
}

// Both transports' candidates, USB-C first. A transport that cannot be listed is reported and
// left out; only when neither can be listed is it a failure.
std::expected<std::vector<DeviceCandidate>, std::string> list_candidates(const UnitHost& uh,
                                                                         const Console& console) {
    std::vector<DeviceCandidate> all;
    // Each transport adds at most one entry, which is why a size of two below means that neither
    // could be listed. An empty list without problems is a success: nothing is connected.
    std::vector<std::string> problems;
    if (uh.host.hid) {
        auto usbc = nyra::device::usbc_candidates(uh.host);
        if (usbc) {
            all = std::move(*usbc);
        } else {
            problems.push_back(fmt::format("cannot list the USB-C units: {}", usbc.error()));
        }
    } else {
        problems.push_back(fmt::format("cannot list the USB-C units: {}", uh.hid_problem));
    }
    if (uh.host.display) {
        auto ddc = nyra::device::ddc_candidates(uh.host);
        if (ddc) {
            // Appended after the USB-C units; choose_unit's default depends on this order.
            std::ranges::move(*ddc, std::back_inserter(all));
        } else {
            problems.push_back(fmt::format("cannot list the DDC units: {}",
                                           orvik_monitor::to_string(ddc.error())));
        }
    } else {
        problems.push_back("cannot list the DDC units: no display backend");
    }
    if (problems.size() == 2)
        return std::unexpected(fmt::format("{}; {}", problems[0], problems[1]));
    // With one transport listed, the other's problem is only a warning and the command goes on
    // with the units it has.
    for (const auto& p : problems) console.complain("nyra-tool: {}\n", p);
    return all;
}

std::string device_name(const NyraDevice& device) {
    return nyra::device::describe(device.candidate());
}

std::string running_text(const NyraDevice& device) {
    // An empty version is a legal answer: the text then says none, followed by the active image's
    // label, and info writes null in JSON.
    const auto running = device.firmware_version();
    const auto& info = device.device_info();
    if (!running) return fmt::format("none ({})", nyra::device::label(info.active_image));
    return fmt::format("{} ({})", nyra::device::to_string(*running),
                       nyra::device::label(info.active_image));
}

int info(const UnitCommand& cmd, const NyraDevice& device, const Console& console) {
    const auto& info = device.device_info();
    const auto running = device.firmware_version();
    if (cmd.options.json) {
        Json j;
        j["unit"] = device_name(device);
        j["transport"] = device.transport() == nyra::device::Transport::Usbc ? "usbc" : "ddc";
        j["unit_type"] = nyra::device::label(info.unit_type);
        j["active_image"] = nyra::device::label(info.active_image);
        j["running_version"] = running ? version_json(*running) : Json(nullptr);
        j["image1_version"] = version_json(info.fw_version[0]);
        j["image2_version"] = version_json(info.fw_version[1]);
        j["bootloader_version"] = version_json(info.bootloader_version);
        j["silicon_id"] = info.silicon_id;
        j["nyra_id"] = nyra::device::to_decimal(info.nyra_id);
        return print_json(console, j);
    }
    console.print("unit: {}\n", device_name(device));
    console.print("type: {}\n", nyra::device::label(info.unit_type));
    console.print("running: {}\n", running_text(device));
    console.print("image 1: {}\n", nyra::device::to_string(info.fw_version[0]));
    console.print("image 2: {}\n", nyra::device::to_string(info.fw_version[1]));
    console.print("boot loader: {}\n", nyra::device::to_string(info.bootloader_version));
    // The width of ten includes the 0x, so 0x1a2b prints as 0x00001a2b. The JSON form carries the
    // same id as a plain number.
    console.print("silicon id: {:#010x}\n", info.silicon_id);
    console.print("nyra id: {}\n", nyra::device::to_decimal(info.nyra_id));
    return kExitOk;
}

std::string slot_name(std::uint8_t slot) {
    const auto named = nyra::device::factory_slot_from_number(slot);
    // A number without a name still gets a readable text, so error messages can call this for any
    // slot.
    return named ? nyra::device::to_string(*named) : fmt::format("slot {}", slot);
}

int slot_read(const UnitCommand& cmd, NyraDevice& device, const Console& console) {
    const auto payload = device.factory_slot(cmd.slot);
    if (!payload)
        return failure(console, fmt::format("cannot read factory slot {}: {}", slot_name(cmd.slot),
                                            nyra::device::to_string(payload.error())));
    if (cmd.options.json) {
        Json j;
        j["slot"] = cmd.slot;
        // Dereferenced without a check: the slot comes from parse_unit_command, which lets through
        // 0 to 3 only.
        j["name"] = nyra::device::debug(*nyra::device::factory_slot_from_number(cmd.slot));
        j["length"] = payload->size();
        std::string digits;
        // JSON gets the digits without blanks, the text report gets them spaced: bytes 0A 1F are
        // "0a1f" here and "0a 1f" from hex().
        for (const auto b : *payload) digits += fmt::format("{:02x}", b);
        j["payload"] = digits;
        return print_json(console, j);
    }
    console.print("slot: {}\n", slot_name(cmd.slot));
    console.print("payload: {} bytes\n", payload->size());
    console.print("hex: {}\n", hex(*payload));
    return kExitOk;
}

int slot_write(const UnitCommand& cmd, NyraDevice& device, const Console& console) {
    const auto written = device.set_factory_slot(cmd.slot, cmd.payload);
    if (!written)
        return failure(console, fmt::format("cannot write factory slot {}: {}", slot_name(cmd.slot),
                                            nyra::device::to_string(written.error())));
    console.print("factory slot {} written: {} bytes\n", slot_name(cmd.slot), cmd.payload.size());
    return kExitOk;
}

int birth(const UnitCommand& cmd, NyraDevice& device, const Console& console) {
    constexpr auto kSlot = static_cast<std::uint8_t>(nyra::device::FactorySlot::Birth);
    const auto payload = device.factory_slot(kSlot);
    if (!payload)
        return failure(console,
                       fmt::format("cannot read the birth certificate (factory slot {}): {}",
                                   slot_name(kSlot), nyra::device::to_string(payload.error())));
    // Reading the slot and understanding its content fail separately, so the message tells a unit
    // that did not answer from a slot whose bytes are not a certificate.
    const auto cert = nyra::device::BirthCertificate::from_bytes(*payload);
    if (!cert)
        return failure(console, fmt::format("factory slot {} holds no birth certificate: {}",
                                            slot_name(kSlot), nyra::to_string(cert.error())));
    // Left empty when the certificate has no address; both outputs test the optional and not this
    // text, giving null in JSON and "(none)" in the report.
    const std::string mac = cert->mac_address ? nyra::device::to_string(*cert->mac_address) : "";
    if (cmd.options.json) {
        Json j;
        j["build"] = cert->build;
        j["timestamp_secs"] = cert->timestamp_secs;
        j["made"] = cert->utc_date();
        j["mac_address"] = cert->mac_address ? Json(mac) : Json(nullptr);
        return print_json(console, j);
    }
    console.print("build: {}\n", cert->build);
    console.print("made: {}\n", cert->utc_date());
    console.print("mac address: {}\n", cert->mac_address ? mac : "(none)");
    return kExitOk;
}

// Reset and display-mode changes consume the unit and hand back the one found again.
int reset(NyraDevice device, const Console& console) {
    // Taken before the move, because after a failed reset there is no unit left to describe. On
    // success the name and version come from the unit handed back.
    const std::string name = device_name(device);
    auto back = nyra::device::reset(std::move(device));
    if (!back)
        return failure(console, fmt::format("reset of {} failed: {}", name,
                                            nyra::device::to_string(back.error())));
    console.print("{} reset; running {}\n", device_name(*back), running_text(*back));
    return kExitOk;
}

int display(const UnitCommand& cmd, NyraDevice device, const Console& console) {
    // The name is saved before the unit is moved away, for the failure message.
    const std::string name = device_name(device);
    const DisplayMode mode = cmd.display;
    auto back = nyra::device::set_display(std::move(device), mode);
    // The reverse lookup always finds an entry, since choose() took the mode from this same table
    // while parsing.
    const auto word = std::ranges::find(kDisplayModes, mode, &Choice<DisplayMode>::value)->word;
    if (!back)
        return failure(console, fmt::format("display {} on {} failed: {}", word, name,
                                            nyra::device::to_string(back.error())));
    // Forms the past tense: "enable" and "disable" take "d", "reattach" takes "ed".
    console.print("{}: display {}{}\n", device_name(*back), word,
                  mode == DisplayMode::Reattach ? "ed" : "d");
    return kExitOk;
}

int led(const UnitCommand& cmd, UsbcDevice& device, const Console& console) {
    const auto done = nyra::device::usbc::set_led_mode(device.handle(), cmd.led);
    const auto word = std::ranges::find(kLedModes, cmd.led, &Choice<LedMode>::value)->word;
    if (!done)
        return failure(
            console, fmt::format("led {} failed: {}", word, nyra::device::to_string(done.error())));
    console.print("{}: LED {}\n", nyra::device::describe(device.candidate()), word);
    return kExitOk;
}

const edid::TestScreen& test_screen(char screen) {
    // Anything but a capital B means screen A; parse_screen has already reduced the letter to 'A'
    // or 'B'.
    return screen == 'B' ? edid::kScreenB : edid::kScreenA;
}

// "edid write" (USB-C units) and "screen set" (DDC units): the unit shows a test screen under
// a serial and product ID.
int set_screen(const UnitCommand& cmd, NyraDevice& device, const Console& console) {
    const auto& screen = test_screen(cmd.screen.screen);
    // The optionals keep "not given" apart from zero: "--serial 0" sends 0, while leaving the
    // option out sends the test screen's serial.
    const std::uint32_t serial = cmd.screen.serial.value_or(screen.serial);
    const std::uint32_t product = cmd.screen.product.value_or(screen.product_id);
    const std::string name = device_name(device);
    const auto done = device.set_simple_screen(edid::simple_screen(screen), serial, product);
    // Also tells the transports apart for the messages, being null for a USB-C unit. The serial
    // reported below is asked for after the change, so it is the one to use with --unit from then
    // on.
    const auto* ddc = device.ddc();
    if (!done)
        return failure(console, fmt::format("{} failed: {}", ddc ? "screen set" : "EDID write",
                                            nyra::device::to_string(done.error())));
    if (ddc != nullptr) {
        console.print("{}: screen {} set (serial {}, product {}); it now answers to serial {}\n",
                      name, cmd.screen.screen, serial, product, ddc->current_serial());
    } else {
        // The EDID carries a 16-bit product code.
        console.print(
            "{}: EDID of screen {} written (serial {}, product {}); the host sees it once the "
            "display is enabled\n",
            name, cmd.screen.screen, serial, static_cast<std::uint16_t>(product));
    }
    return kExitOk;
}

int firmware_update(const UnitCommand& cmd, NyraDevice& device, ProgressDisplay& progress,
                    const Console& console) {
    // A copy made before the update, so the message below goes by the image that was active when
    // writing began.
    const auto info = device.device_info();
    auto done = device.firmware_update(cmd.file);
    if (!done) {
        // The progress display's interrupt text goes out first, so that the error follows the
        // progress output and is not mixed into it.
        console.out(progress.interrupt());
        return failure(console,
                       fmt::format("firmware update of {} from {} failed: {}", device_name(device),
                                   cmd.file.string(), nyra::device::to_string(done.error())));
    }
    // The image named is the one not active: image 1 when image 2 was active, and image 2 in all
    // other cases.
    const char* written =
        info.active_image == nyra::device::ActiveImage::Image2 ? "image 1" : "image 2";
    console.print("{}: {} written to {}; 'nyra-tool reset' starts it\n", device_name(device),
                  cmd.file.string(), written);
    return kExitOk;
}

}  // namespace

int run_unit_command(const UnitCommand& cmd, const UnitHost& uh, const Console& console) {
    // Declared first and so destroyed last: listing, opening, the command and the closing of the
    // unit all happen while the tracers are set. The clock is dereferenced even with tracing off,
    // so the host must always carry one.
    const TraceSession trace(cmd.options.trace, *uh.host.clock, console);
    auto candidates = list_candidates(uh, console);
    if (!candidates) return failure(console, candidates.error());

    // Detect ends here, before a unit is chosen, so --unit does not narrow its list and no unit is
    // opened. Finding none is a success; with --json that is an empty array and no sentence.
    if (cmd.kind == UnitCommandKind::Detect) {
        if (cmd.options.json)
            return print_json(console, orvik_core::json_array(*candidates, candidate_json));
        if (candidates->empty()) console.print("no units found on {}\n", uh.description);
        for (const auto& c : *candidates) console.print("{}\n", candidate_line(c));
        return kExitOk;
    }

    auto chosen = choose_unit(*candidates, cmd.options.unit);
    if (!chosen) return failure(console, fmt::format("{} on {}", chosen.error(), uh.description));

    // What only one transport can do is refused before the unit is opened.
    struct TransportOnly {
        UnitCommandKind kind;
        // The transport the command needs: true for USB-C, false for DDC.
        bool usbc;
        std::string_view why;
    };
    constexpr std::array kTransportOnly{
        TransportOnly{UnitCommandKind::Led, true, "the LED can be set only on USB-C units"},
        TransportOnly{UnitCommandKind::EdidWrite, true,
                      "EDIDs are written only to USB-C units (DDC units take 'screen set')"},
        TransportOnly{UnitCommandKind::ScreenSet, false,
                      "screens are set only on DDC units (USB-C units take 'edid write')"},
    };
    // A command missing from the table runs on both transports. For Led on a DDC unit the row says
    // true and is_usbc() false, so it is refused; the unchecked dereference of device.usbc()
    // further down depends on this.
    const auto only = std::ranges::find(kTransportOnly, cmd.kind, &TransportOnly::kind);
    if (only != kTransportOnly.end() && only->usbc != chosen->is_usbc())
        return failure(console, fmt::format("{} is a {} unit: {}", nyra::device::describe(*chosen),
                                            chosen->is_usbc() ? "USB-C" : "DDC", only->why));

    // Declared before the opened unit so that it is destroyed after it, because the callback given
    // to the unit keeps a reference to it.
    ProgressDisplay progress(console.terminal);
    // Outlives the block below because update_refusal needs it together with the device
    // information, which is known only once the unit is open.
    std::optional<nyra::firmware::Firmware> ddc_firmware;
    if (cmd.kind == UnitCommandKind::FirmwareUpdate) {
        // A file the unit cannot take is refused, with the reason, before the unit is opened.
        auto firmware =
            firmware_for(cmd.file, chosen->is_usbc() ? FirmwareTarget::Usbc : FirmwareTarget::Ddc);
        if (!firmware) return failure(console, firmware.error());
        ddc_firmware = std::move(*firmware);
        // Must be set before the open, which moves the candidate, callback included, into the
        // unit.
        chosen->progress = [&progress, &console](float percent) {
            const auto text = progress.update(percent);
            // An empty text means there is nothing new to show for this percentage.
            if (!text.empty()) console.out(text);
        };
    }

    // The candidate is moved from here, whether or not the open succeeds; the error hands one
    // back, and the message describes that one and not `chosen`.
    auto opened = nyra::device::open(uh.host, std::move(*chosen));
    if (!opened)
        return failure(console, fmt::format("cannot open {}: {}",
                                            nyra::device::describe(opened.error().candidate),
                                            nyra::device::to_string(opened.error().error)));
    // Refers to the unit inside `opened`. Reset and Display move it out, so nothing may use it
    // after those calls; both return at once.
    NyraDevice& device = *opened;
    switch (cmd.kind) {
        // Already answered above; the case is here so that the switch names every kind.
        case UnitCommandKind::Detect:
            break;
        case UnitCommandKind::Info:
            return info(cmd, device, console);
        case UnitCommandKind::SlotRead:
            return slot_read(cmd, device, console);
        case UnitCommandKind::SlotWrite:
            return slot_write(cmd, device, console);
        case UnitCommandKind::Birth:
            return birth(cmd, device, console);
        case UnitCommandKind::Reset:
            return reset(std::move(device), console);
        case UnitCommandKind::Display:
            return display(cmd, std::move(device), console);
        case UnitCommandKind::Led:
            return led(cmd, *device.usbc(), console);
        case UnitCommandKind::EdidWrite:
        case UnitCommandKind::ScreenSet:
            return set_screen(cmd, device, console);
        case UnitCommandKind::FirmwareUpdate:
            // The second check of the file, now against the device information read from the open
            // unit. It comes before the first byte of firmware is sent, so a refusal leaves the
            // images as they were.
            if (const auto refused = update_refusal(cmd.file, ddc_firmware, device.device_info(),
                                                    device_name(device)))
                return failure(console, *refused);
            return firmware_update(cmd, device, progress, console);
    }
    return kExitOk;
}

}  // namespace nyra_tool
