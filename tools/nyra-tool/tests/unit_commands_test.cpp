// The unit commands: their command lines, the choice of the unit, and each command run
// in-process against the emulated bench on a virtual clock (resets and DDC transfers wait
// seconds and minutes of that clock's time, none of real time).

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <nyra/device/device.hpp>
#include <nyra/device/manager.hpp>
#include <nyra_sim/bench.hpp>
#include <nyra_sim/usbc_reports.hpp>
#include <orvik_core/clock.hpp>
#include <orvik_core/file.hpp>
#include <orvik_monitor/display_enumerator.hpp>

#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/not_regular_files.hpp"

#include "unit_commands.hpp"

namespace nyra_tool {
namespace {

using nyra::device::DeviceCandidate;
using nyra::device::DisplayMode;
using nyra::device::LedMode;

// Splits on runs of whitespace and knows no quotes, so a test line cannot carry an empty argument
// or one with a blank in it. "slot write 1 0x0a:0B ff" gives five words, the last two of them
// parts of HEX.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Takes the same path as the tool's arguments: words first, then views of them. The views point
// into `words`, which ends with this function, so the returned command has to own whatever text it
// keeps. `options` stands for what was given before the command word.
std::expected<UnitCommand, std::string> parse(const std::string& line, GlobalOptions options = {}) {
    const auto words = words_of(line);
    const std::vector<std::string_view> views(words.begin(), words.end());
    return parse_unit_command(views, std::move(options));
}

// ---- command lines ---------------------------------------------------------------------------

TEST(UnitCommandLine, WellFormedCommands) {
    // `expected` is the whole command, compared with ==, so a value that strays into a field the
    // line does not mention fails the case as well.
    struct Case {
        std::string line;
        UnitCommand expected;
    };
    // Starts from a default UnitCommand and lets `fill` set just what the line names; everything
    // else must come out of the parser at its default.
    const auto make = [](UnitCommandKind kind, auto&& fill) {
        UnitCommand c;
        c.kind = kind;
        fill(c);
        return c;
    };
    // For commands made of their words alone, where the kind is the whole result.
    const auto nothing = [](UnitCommand&) {};
    const Case cases[] = {
        {"detect --json",
         make(UnitCommandKind::Detect, [](UnitCommand& c) { c.options.json = true; })},
        {"info --unit /dev/hidraw3",
         make(UnitCommandKind::Info, [](UnitCommand& c) { c.options.unit = "/dev/hidraw3"; })},
        {"reset --trace",
         make(UnitCommandKind::Reset, [](UnitCommand& c) { c.options.trace = TraceFormat::Text; })},
        {"info --trace=json",
         make(UnitCommandKind::Info, [](UnitCommand& c) { c.options.trace = TraceFormat::Json; })},
        {"slot read 3 --unit=10000", make(UnitCommandKind::SlotRead,
                                          [](UnitCommand& c) {
                                              // The `--unit=VALUE` spelling gives the same as
                                              // `--unit VALUE`. The value stays text even when it
                                              // is a number, because a DDC serial and a USB-C
                                              // serial string are matched through the same option.
                                              c.slot = 3;
                                              c.options.unit = "10000";
                                          })},
        {"slot write 1 0x0a:0B ff", make(UnitCommandKind::SlotWrite,
                                         [](UnitCommand& c) {
                                             // HEX may carry a 0x prefix, colons, either letter
                                             // case and a break between words; 0x0a:0B and ff join
                                             // into the three bytes 0a 0b ff.
                                             c.slot = 1;
                                             c.payload = {0x0a, 0x0b, 0xff};
                                         })},
        {"birth", make(UnitCommandKind::Birth, nothing)},
        {"reset", make(UnitCommandKind::Reset, nothing)},
        {"display reattach",
         make(UnitCommandKind::Display, [](UnitCommand& c) { c.display = DisplayMode::Reattach; })},
        {"display disable",
         make(UnitCommandKind::Display, [](UnitCommand& c) { c.display = DisplayMode::Disable; })},
        {"led flash", make(UnitCommandKind::Led, [](UnitCommand& c) { c.led = LedMode::Flash; })},
        {"led off", make(UnitCommandKind::Led, [](UnitCommand& c) { c.led = LedMode::Off; })},
        {"edid write --screen b --serial 7 --product 65535",
         make(UnitCommandKind::EdidWrite,
              [](UnitCommand& c) {
                  // The screen letter is taken in lower case and stored as 'B'. 65535 is the
                  // highest product number `edid write` takes; 65536 is among the bad lines below.
                  c.screen = ScreenChoice{'B', 7u, 65535u};
              })},
        {"screen set --product 70000 --screen A",
         make(UnitCommandKind::ScreenSet,
              [](UnitCommand& c) {
                  // Options may come in any order, and an absent --serial stays nullopt rather
                  // than 0. The product 70000 is accepted here though `edid write` stops at 65535,
                  // so the two commands have different ranges.
                  c.screen = ScreenChoice{'A', std::nullopt, 70000u};
              })},
        {"firmware update image.bin",
         make(UnitCommandKind::FirmwareUpdate, [](UnitCommand& c) { c.file = "image.bin"; })},
    };
    // ASSERT_TRUE ends the test at the first line that does not parse, which keeps the dereference
    // after it valid; a wrong result only marks the case and the loop goes on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = parse(c.line);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_TRUE(*parsed == c.expected);
    }

    // Options given before the command are kept.
    const auto before = parse("info", GlobalOptions{"SIM-USBC-0001", true});
    ASSERT_TRUE(before) << before.error();
    // The command line names no option of its own, so the unit and the JSON flag seen here can
    // have come only from the options passed in.
    EXPECT_EQ(before->options, (GlobalOptions{"SIM-USBC-0001", true}));
}

// For every line the parser must refuse, and its complaint must contain the given text. The limits
// are tried one step outside: slot 4 and slot -1 around 0 to 3, 62 bytes against 61, product 65536
// against 65535.
TEST(UnitCommandLine, BadCommandLinesSayWhatIsWrong) {
    struct Case {
        std::string line;
        // Options already read before the command word. They count together with those in the
        // line: a unit in `before` and another in the line is "given twice", and a JSON flag set
        // here is refused by `reset` just as one in the line would be.
        GlobalOptions before;
        std::string message;
    };
    // 124 digits, an even number and all hexadecimal, make 62 bytes: one more than a slot holds,
    // so the length is the one thing wrong with the line.
    const std::string too_long(62 * 2, 'a');
    const Case cases[] = {
        {"detect now", {}, "detect: unknown argument 'now'"},
        {"info --unit", {}, "--unit needs a path or serial"},
        {"info --unit=", {}, "--unit needs a path or serial"},
        {"info --unit a --unit b", {}, "--unit given twice"},
        {"info --unit b", {"a", false}, "--unit given twice"},
        {"slot read", {}, "slot read: give the slot number"},
        {"slot read 4", {}, "the slot number is 0 to 3, got '4'"},
        {"slot read -1", {}, "the slot number is 0 to 3, got '-1'"},
        {"slot read 1 2", {}, "slot read: unknown argument '2'"},
        {"slot write 1", {}, "HEX must be an even number of hexadecimal digits"},
        {"slot write 1 abc", {}, "HEX must be an even number of hexadecimal digits"},
        {"slot write 1 zz", {}, "HEX must be an even number of hexadecimal digits"},
        {"slot write 1 " + too_long, {}, "a slot holds at most 61 bytes, got 62"},
        {"slot write 1 00 --json", {}, "--json: 'slot write' writes no data"},
        {"info --trace=xml", {}, "--trace takes 'text' or 'json', not 'xml'"},
        {"reset", {{}, true}, "--json: 'reset' writes no data"},
        {"display", {}, "display: give one of enable, disable or reattach"},
        {"display on", {}, "give one of enable, disable or reattach, got 'on'"},
        {"display enable disable", {}, "display: give one of enable, disable or reattach"},
        {"led blink", {}, "give one of on, flash or off, got 'blink'"},
        {"edid write", {}, "edid write: --screen A|B is required"},
        {"edid write --screen C", {}, "--screen must be A or B, got 'C'"},
        {"edid write --screen A --product 65536", {}, "--product needs a number 0..65535"},
        {"edid write --screen A --serial", {}, "edid write: --serial needs a value"},
        {"screen set --screen A --serial x", {}, "--serial needs a number 0..4294967295"},
        {"screen set --screen A -o f", {}, "screen set: unknown argument '-o'"},
        {"firmware update", {}, "firmware update: give exactly one FILE"},
        {"firmware update a b", {}, "firmware update: give exactly one FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = parse(c.line, c.before);
        ASSERT_FALSE(parsed);
        // Looks for a part of the message, so wording around it may change without breaking the
        // case.
        EXPECT_NE(parsed.error().find(c.message), std::string::npos) << parsed.error();
    }
}

// The first word alone is enough for `led`, even with nothing after it. `slot`, `firmware` and
// `edid` also have subcommands that need no unit, such as `slot decode` and `firmware inspect`, so
// there the second word decides, and an empty one is not enough for `firmware`.
TEST(UnitCommandLine, OnlyUnitCommandsAreTakenForThem) {
    EXPECT_TRUE(is_unit_command("slot", "read"));
    EXPECT_TRUE(is_unit_command("led", ""));
    EXPECT_TRUE(is_unit_command("firmware", "update"));
    EXPECT_FALSE(is_unit_command("slot", "decode"));
    EXPECT_FALSE(is_unit_command("firmware", "inspect"));
    EXPECT_FALSE(is_unit_command("edid", "build"));
    EXPECT_FALSE(is_unit_command("firmware", ""));
}

// ---- choosing the unit -----------------------------------------------------------------------

DeviceCandidate usbc(std::string path, std::string serial) {
    // Fills in just the two fields a selector is compared with; the rest of the device information
    // keeps its defaults.
    nyra::hid::HidDeviceInfo info;
    info.path = std::move(path);
    info.serial_number = std::move(serial);
    return DeviceCandidate::usbc(info);
}

// Reduces a candidate to one string the cases can compare: the path of a USB-C unit, or the
// primary serial of a DDC unit in decimal. A candidate of neither kind would make std::get throw.
std::string transport_of(const DeviceCandidate& c) {
    if (const auto* u = std::get_if<nyra::device::UsbcCandidate>(&c.transport)) return u->hid.path;
    return std::to_string(std::get<nyra::device::DdcCandidate>(c.transport).primary_serial);
}

TEST(ChooseUnit, BySelectorOrTheFirst) {
    // After these two lines the candidate has primary serial 20000 and secondary serial 10000, and
    // the cases below find it under both.
    auto moved = DeviceCandidate::ddc(20000);  // a DDC unit found again after a serial change
    std::get<nyra::device::DdcCandidate>(moved.transport).secondary_serial = 10000;
    // The order matters. The first entry is the choice without a selector, and "42" fits both the
    // second and the third entry, so the earlier one must win.
    const std::vector<DeviceCandidate> bench{usbc("/dev/hidraw1", "A1"), usbc("/dev/hidraw2", "42"),
                                             DeviceCandidate::ddc(42), moved};
    struct Case {
        std::optional<std::string> selector;
        std::string chosen;
    };
    const Case cases[] = {
        {std::nullopt, "/dev/hidraw1"},
        {"/dev/hidraw2", "/dev/hidraw2"},
        {"A1", "/dev/hidraw1"},
        {"42", "/dev/hidraw2"},  // a USB-C serial string wins over a DDC serial: listed first
        {"20000", "20000"},
        {"10000", "20000"},  // the serial it was opened with still names it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector.value_or("(none)"));
        const auto chosen = choose_unit(bench, c.selector);
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ(transport_of(*chosen), c.chosen);
    }

    // A selector that matches nothing is an error that repeats what was asked for; it does not
    // fall back to the first unit, which could send a write to the wrong one.
    const auto none = choose_unit(bench, std::string("/dev/hidraw9"));
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().find("no unit matches '--unit /dev/hidraw9'"), std::string::npos);
    EXPECT_FALSE(choose_unit(bench, std::string("a1"))) << "paths and serials are exact";
    // With no selector the first candidate would be taken, so an empty list needs an answer of its
    // own, and the whole message is compared.
    const auto empty = choose_unit({}, std::nullopt);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "no unit found");
}

// ---- on the emulated bench -------------------------------------------------------------------

struct Outcome {
    // Stays -1 when run() could not parse the line and so ran no command.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs unit commands in-process: load() builds a bench and points `host_` at it, run() parses a
// line and carries it out against `host_`, and ok() does so for commands that must succeed. A test
// calls load() before anything else. GoogleTest makes a new fixture for each test, so units carry
// over between tests only through files.
class OnTheBench : public ::testing::Test {
  protected:
    // A bench as NYRA_SIMULATOR (a preset or a shipped scenario) and NYRA_SIM_STATE select it.
    void load(std::string_view preset_or_file, const std::filesystem::path& state = {}) {
        const std::string name(preset_or_file);
        // Three kinds of name reach this: a preset such as "usbc" is passed on as it is, a
        // relative name ending in .json is looked up in the scenario folder, and an absolute .json
        // path, such as a file a test has just written, is used unchanged.
        const std::string value =
            name.ends_with(".json") && !std::filesystem::path(name).is_absolute()
                ? std::string(NYRA_SCENARIO_DIR) + "/" + name
                : name;
        // Held in a named string because from_environment gets a pointer into it, which must stay
        // valid for the whole call.
        const std::string state_file = state.string();
        bench_.reset();  // the last one writes its state first
        // The arguments have the form getenv gives: C strings, with null for a variable that is
        // not set. An empty state path therefore becomes null, not an empty string.
        auto made = nyra::sim::Bench::from_environment(
            value.c_str(), clock_, state_file.empty() ? nullptr : state_file.c_str());
        // The result has two layers, an error or a value and within the value a bench or none.
        // Both are checked before the double dereference below.
        ASSERT_TRUE(made) << nyra::sim::to_string(made.error());
        ASSERT_TRUE(made->has_value());
        bench_.emplace(std::move(**made));
        // The display and HID access belong to the bench just made, so they are set again on every
        // load; the earlier ones came from a bench that has been destroyed.
        host_.host.display = bench_->host();
        host_.host.hid = bench_->hid();
        host_.host.clock = &clock_;
        host_.host.usb_vendor_id = nyra::sim::kDefaultVendorId;
        // Uses the name as the test gave it, not the resolved path. The messages quote this text,
        // for example "no units found on the emulated bench (two-monitors-extended.json)".
        host_.description = "the emulated bench (" + name + ")";
    }

    // Runs one command line as the tool would, standard output not a terminal unless asked.
    Outcome run(const std::string& line, bool terminal = false) {
        const auto command = parse(line);
        // EXPECT with a return of its own, because the ASSERT macros can be used only in functions
        // that return void. The default Outcome lets the caller's own checks go on and fail by
        // themselves.
        EXPECT_TRUE(command) << line << ": " << command.error();
        if (!command) return {};
        Outcome o;
        Console console;
        // Both sinks append to `o` by reference, so the output is gathered piece by piece, with
        // standard output and standard error kept apart.
        console.out = [&o](std::string_view t) { o.out += t; };
        console.err = [&o](std::string_view t) { o.err += t; };
        console.terminal = terminal;
        o.exit_code = run_unit_command(*command, host_, console);
        return o;
    }

    // Runs a command that must succeed; its standard output.
    std::string ok(const std::string& line) {
        // On failure the standard error text is printed with the command line, since the returned
        // standard output seldom says why a command failed.
        const auto o = run(line);
        EXPECT_EQ(o.exit_code, kExitOk) << line << "\n" << o.err;
        return o.out;
    }

    // Asks the bench's display host anew on every call, so it sees the effect of the commands run
    // so far. The product name must match exactly, and a failed enumeration marks the test as
    // failed and counts as no such monitor.
    bool has_monitor(std::string_view name) {
        auto found = orvik_monitor::enum_monitors(bench_->host());
        EXPECT_TRUE(found);
        return found && std::ranges::any_of(*found, [&](const orvik_monitor::HostMonitor& m) {
                   return m.product_name() == name;
               });
    }

    // Reaches past the tool into the emulated unit, so a test can check what the unit really
    // holds. at() throws on a bench without a USB-C unit, such as "hdmi". Ask again after load(),
    // which replaces the bench.
    nyra::sim::UsbcUnit& usbc_unit() { return *bench_->usbc_units().at(0); }

    std::filesystem::path temp_file(const std::string& name,
                                    const std::vector<std::uint8_t>& bytes) {
        // The stream is a temporary, so the file is flushed and closed at the end of that
        // statement and complete when the path is returned. A file of the same name from an
        // earlier run is overwritten.
        const auto path = std::filesystem::path(::testing::TempDir()) / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // The order of these members matters: they are destroyed from the last to the first, so
    // `host_`, which points at the clock and uses the bench, goes first, then the bench, then the
    // clock it was made with. load() does not set the clock back.
    orvik_core::VirtualClock clock_;
    std::optional<nyra::sim::Bench> bench_;
    UnitHost host_;
};

// Each text is looked for on its own, so neither their order nor the lines between them are
// checked. A text ending in a newline pins the end of its line; one without, such as "running
// 2.5.3 (40000)", leaves the rest open.
void expect_lines(const std::string& out, std::initializer_list<std::string_view> lines) {
    for (const auto line : lines)
        EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << out;
}

// A birth certificate: build 42, one day after the epoch, MAC 02:11:22:33:44:55.
constexpr std::string_view kBirthHex = "2a00 0000000000 18f540 021122334455";

// Follows one unit through its states in order: factory slot, LED, EDID, display output, new
// image, reset. Later steps build on earlier ones; the monitor, for instance, appears only because
// the EDID was written before the display was enabled.
TEST_F(OnTheBench, UsbcUnitFromDetectionToANewFirmware) {
    load("usbc");
    EXPECT_EQ(ok("detect"),
              "USB-C  /dev/hidraw-sim0  serial SIM-USBC-0001  2e8a:0003 Marovane Nyra USB-C\n");
    expect_lines(ok("info"),
                 {"unit: USB-C /dev/hidraw-sim0 (serial SIM-USBC-0001)\n", "type: USB-C\n",
                  "running: 1.4.0 (12) 0 (Image 1)\n", "image 2: 1.3.0 (9) 0\n",
                  "boot loader: 1.0.0 (3) 0\n", "silicon id: 0x2e0b1170\n"});

    // The four groups of digits are separate words that the parser joins: 2 + 5 + 3 + 6 bytes make
    // the 16 reported.
    EXPECT_EQ(ok("slot write 0 " + std::string(kBirthHex)),
              "factory slot Birth (0) written: 16 bytes\n");
    // Checks the unit's own storage, so the command's "written" message is not the sole evidence.
    EXPECT_EQ(usbc_unit().slot(0).size(), 16u);
    EXPECT_EQ(ok("slot read 0"),
              "slot: Birth (0)\npayload: 16 bytes\nhex: 2a 00 00 00 00 00 00 18 f5 40 02 11 22 "
              "33 44 55\n");
    // The same 16 bytes read as fields, the numbers with their low byte first: 2a 00 is build 42,
    // the next eight bytes are the double 86400.0, one day in seconds after 2001-01-01, and the
    // last six are the MAC address in the order shown.
    EXPECT_EQ(ok("birth"),
              "build: 42\nmade: 2001-01-02 00:00:00 UTC\nmac address: 02:11:22:33:44:55\n");

    ok("led flash");
    EXPECT_EQ(usbc_unit().led_mode(), LedMode::Flash);

    // The EDID shows on the host once the display output is enabled.
    ok("edid write --screen B --serial 777");
    EXPECT_FALSE(has_monitor("Nyra USBC"));
    expect_lines(ok("display enable"), {"display enabled\n"});
    EXPECT_TRUE(usbc_unit().display_enabled());
    auto monitors = orvik_monitor::enum_monitors(bench_->host());
    ASSERT_TRUE(monitors);
    const auto shown = std::ranges::find(*monitors, std::string("Nyra USBC"),
                                         &orvik_monitor::HostMonitor::product_name);
    // The iterator is dereferenced next, so a missing monitor has to end the test here.
    ASSERT_NE(shown, monitors->end());
    EXPECT_EQ(shown->vendor_info().serial, 777u);
    EXPECT_EQ(shown->current_mode().width, edid::kScreenB.width);

    // A flash image whose image-2 rows and meta row name version 2.1.0 build 77.
    std::vector<std::uint8_t> image(nyra::sim::usbc::kFlashRows * nyra::sim::usbc::kFlashRowSize);
    // Gives the rows recognisable content, cut to a byte: 3, 10, 17 and so on. The image has
    // exactly the size of the flash, as the update demands.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // Has to follow the fill, which would otherwise overwrite it. The numbers come back after the
    // reset as "2.1.0 (77) 0".
    const auto meta = nyra::sim::usbc::meta_row({2, 1, 0, 77, 0});
    std::ranges::copy(
        meta, image.begin() + nyra::sim::usbc::kImage2MetaRow * nyra::sim::usbc::kFlashRowSize);
    const auto file = temp_file("usbc-image.bin", image);

    const auto update = run("firmware update " + file.string());
    ASSERT_EQ(update.exit_code, kExitOk) << update.err;
    EXPECT_TRUE(update.out.starts_with("firmware update: 0%\nfirmware update: 10%\n"))
        << update.out;
    expect_lines(update.out, {"firmware update: 90%\nfirmware update: 100%\n",
                              "written to image 2; 'nyra-tool reset' starts it\n"});
    // Row 600 starts at byte 600 * 128 = 76800, where the fill gives 76800 * 7 + 3 = 537603, which
    // is 3 as a byte. Comparing with the file's own bytes shows that the row landed at its place
    // in the flash.
    const auto row = usbc_unit().flash_row(600);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), image.begin() + 600 * 128));
    expect_lines(ok("info"), {"running: 1.4.0 (12) 0 (Image 1)\n"});  // not before a reset

    // The reset is what switches images: the same `info` that reported Image 1 a moment ago now
    // reports Image 2.
    expect_lines(ok("reset"), {"reset; running 2.1.0 (77) 0 (Image 2)\n"});
    expect_lines(ok("info"), {"running: 2.1.0 (77) 0 (Image 2)\n", "image 2: 2.1.0 (77) 0\n"});
}

// The DDC counterpart of the test above. A DDC unit is named by its serial, and setting a screen
// changes that serial, so the later steps have to find the unit under its new one.
TEST_F(OnTheBench, DdcUnitScreenSlotsFirmwareAndReset) {
    load("hdmi");
    EXPECT_EQ(ok("detect"), "DDC    serial 10000\n");
    expect_lines(ok("info"), {"unit: DDC serial 10000\n", "type: HDMI\n",
                              "running: 1.4.0 (12) 5e11 (Image 1)\n"});

    // With neither --serial nor --product given, screen B brings 20000 and 1300. The unit answered
    // to 10000 until this command.
    expect_lines(ok("screen set --screen B"),
                 {"screen B set (serial 20000, product 1300); it now answers to serial 20000\n"});
    EXPECT_TRUE(has_monitor("Nyra Display"));
    EXPECT_EQ(ok("detect"), "DDC    serial 20000\n");

    // Naming the unit by its new serial shows that the selector works on a fresh detection, not on
    // what was found before the change.
    ok("slot write 1 aabbcc --unit 20000");
    EXPECT_EQ(ok("slot read 1 --unit 20000"),
              "slot: FactoryTestStatus (1)\npayload: 3 bytes\nhex: aa bb cc\n");

    // A plain firmware file whose image 2 is version 2.5.3 build 40000.
    const auto update =
        run("firmware update " + std::string(NYRA_FIXTURE_DIR) + "/firmware/ddc-update.fw");
    ASSERT_EQ(update.exit_code, kExitOk) << update.err;
    expect_lines(update.out, {"firmware update: 0%\n", "firmware update: 100%\n",
                              "written to image 2; 'nyra-tool reset' starts it\n"});
    // The waiting is on the virtual clock and takes no real time. This is a lower bound, so slower
    // pacing passes while an update that skips the pauses does not.
    EXPECT_GE(clock_.total_slept(), std::chrono::minutes(2)) << "DDC pages are paced";
    expect_lines(ok("reset"), {"DDC serial 20000 reset; running 2.5.3 (40000)"});
    expect_lines(ok("info"), {"running: 2.5.3 (40000)", "(Image 2)\n"});

    expect_lines(ok("display reattach"), {"display reattached\n"});
}

// The bench has one unit of each transport. Without --unit the USB-C unit is taken, since it is
// listed first, which the `detect --json` order below confirms.
TEST_F(OnTheBench, TheUnitIsChosenByPathSerialOrTransport) {
    load("usbc-and-hdmi.json");
    struct Case {
        std::string line;
        std::string unit;
    };
    const Case cases[] = {
        {"info", "unit: USB-C /dev/hidraw-sim0"},
        {"info --unit SIM-USBC-0001", "unit: USB-C /dev/hidraw-sim0"},
        {"info --unit /dev/hidraw-sim0", "unit: USB-C /dev/hidraw-sim0"},
        {"info --unit 10001", "unit: DDC serial 10001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        expect_lines(ok(c.line), {c.unit});
    }

    const auto detect = nlohmann::json::parse(ok("detect --json"));
    ASSERT_EQ(detect.size(), 2u);
    EXPECT_EQ(detect[0]["transport"], "usbc");
    EXPECT_EQ(detect[0]["path"], "/dev/hidraw-sim0");
    EXPECT_EQ(detect[0]["vendor_id"], 0x2e8a);
    EXPECT_EQ(detect[1]["transport"], "ddc");
    EXPECT_EQ(detect[1]["serial"], 10001);

    // 10002 is one away from the DDC unit's 10001. The command must fail without touching either
    // unit's data and leave standard output empty, so a script reading it gets nothing rather than
    // another unit's details.
    const auto missing = run("info --unit 10002");
    EXPECT_EQ(missing.exit_code, kExitFailed);
    EXPECT_NE(missing.err.find("no unit matches '--unit 10002'"), std::string::npos) << missing.err;
    EXPECT_TRUE(missing.out.empty());
}

// A command the unit's transport cannot carry out fails before any exchange with the unit.
TEST_F(OnTheBench, CommandsOfTheOtherTransportAreRefused) {
    load("usbc-and-hdmi.json");
    struct Case {
        std::string line;
        std::string message;
    };
    // The last line names no unit, so it meets the USB-C unit, the first one, and is refused
    // there; the first two name the DDC unit by its serial.
    const Case cases[] = {
        {"led on --unit 10001", "DDC serial 10001 is a DDC unit: the LED can be set only on USB-C"},
        {"edid write --screen A --unit 10001", "is a DDC unit: EDIDs are written only to USB-C"},
        {"screen set --screen A", "is a USB-C unit: screens are set only on DDC units"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Empties the unit's record, so that what is found after the run was caused by this
        // command alone.
        usbc_unit().clear_exchanges();
        const auto o = run(c.line);
        EXPECT_EQ(o.exit_code, kExitFailed);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
        // Not even an identity read took place: the transport found by detection is enough to
        // refuse the command.
        EXPECT_TRUE(usbc_unit().exchanges().empty());
    }
}

// Checks the names and types of the JSON fields, which scripts depend on. The slot is written
// first because `slot read` and `birth` fail on an empty one.
TEST_F(OnTheBench, DataAsJson) {
    load("usbc");
    ok("slot write 0 " + std::string(kBirthHex));

    const auto info = nlohmann::json::parse(ok("info --json"));
    EXPECT_EQ(info["transport"], "usbc");
    EXPECT_EQ(info["unit_type"], "USB-C");
    EXPECT_EQ(info["active_image"], "Image 1");
    EXPECT_EQ(info["running_version"]["build"], 12);
    EXPECT_EQ(info["running_version"]["text"], "1.4.0 (12) 0");
    EXPECT_EQ(info["image2_version"]["minor"], 3);
    // Expected as decimal digits in a string. This value already lies above 2^53, where readers
    // that hold JSON numbers as doubles start to round.
    EXPECT_EQ(info["nyra_id"], std::to_string(0x00C0FFEE12345678ull));  // a text: 128 bits

    const auto slot = nlohmann::json::parse(ok("slot read 0 --json"));
    EXPECT_EQ(slot["slot"], 0);
    EXPECT_EQ(slot["name"], "Birth");
    EXPECT_EQ(slot["length"], 16);
    // One run of digits without blanks, unlike the text output, which puts a blank between bytes.
    EXPECT_EQ(slot["payload"], "2a00000000000018f540021122334455");

    const auto birth = nlohmann::json::parse(ok("birth --json"));
    EXPECT_EQ(birth["build"], 42);
    EXPECT_EQ(birth["timestamp_secs"], 86400.0);
    EXPECT_EQ(birth["made"], "2001-01-02 00:00:00 UTC");
    EXPECT_EQ(birth["mac_address"], "02:11:22:33:44:55");
}

// Covers reasons for failure of different origin: the unit does not return, a slot is empty, the
// file is missing, there is no unit. These lines all parse; mistakes in the command line itself
// are the parser's business.
TEST_F(OnTheBench, FailedOperationsExitOneWithTheReason) {
    struct Case {
        std::string bench;
        std::string line;
        std::string message;
    };
    const Case cases[] = {
        {"usbc-never-returns-after-reset.json", "reset",
         "Communication error: The unit did not come back after its reset"},
        {"usbc", "slot read 2",
         "cannot read factory slot Unused2 (2): Storage slot data not found"},
        {"usbc-and-hdmi.json", "birth",
         "cannot read the birth certificate (factory slot Birth (0)): Storage slot data not found"},
        {"usbc", "firmware update /nonexistent/image.bin", "cannot read /nonexistent/image.bin"},
        {"two-monitors-extended.json", "info", "no unit found on the emulated bench"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bench + ": " + c.line);
        // A new bench for every case, so a unit left in a bad state by one, such as the reset that
        // never ends, does not affect the next.
        load(c.bench);
        const auto o = run(c.line);
        EXPECT_EQ(o.exit_code, kExitFailed);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }

    // Finding nothing is a valid answer for `detect`, which succeeds, while `info` on the same
    // bench fails because it needs a unit.
    load("two-monitors-extended.json");
    EXPECT_EQ(ok("detect"), "no units found on the emulated bench (two-monitors-extended.json)\n");
}

// A firmware file that is no image of the unit is refused before anything is written to it: a
// pipe (which would hold the tool forever) or a link to a device before the unit is opened, a
// USB-C image of the wrong size (here 2 GiB, sparse) without being read.
TEST_F(OnTheBench, AFirmwareFileThatIsNoImageIsRefusedBeforeAnyWrite) {
    const nyra_test_support::TempFolder folder("nyra-tool-firmware-files");
    const auto huge = folder.path() / "huge.fw";
    std::ofstream(huge).close();
    // The file is created empty and then extended without writing data. 2 << 30 is 2147483648, one
    // more than a 32-bit int holds, hence the 64-bit operand.
    std::filesystem::resize_file(huge, std::uint64_t{2} << 30);
    struct Case {
        std::string bench;
        std::filesystem::path file;
        std::string message;
    };
    std::vector<Case> cases = {
        {"usbc", huge,
         huge.string() + " has 2147483648 bytes; a USB-C image has exactly 131072, the unit's "
                         "flash"},
    };
    // Holds what put() returns until the test ends, so the special files stay usable while the
    // cases run. Declared after `folder`, it is released before the folder is removed. Its size
    // also numbers the files: 0.fw, 1.fw and so on.
    std::vector<std::shared_ptr<void>> kept;
    for (const auto& special : nyra_test_support::not_regular_files()) {
        const auto file = folder.path() / (std::to_string(kept.size()) + ".fw");
        kept.push_back(special.put(file));
        // Both transports must refuse such a file in the same words.
        for (const char* bench : {"usbc", "hdmi"})
            cases.push_back({bench, file, "cannot read " + file.string() + ": Not a regular file"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bench + " " + c.file.string());
        // A new bench per case also means a new record of exchanges, so the check below sees this
        // update alone.
        load(c.bench);
        const auto o = run("firmware update " + c.file.string());
        EXPECT_EQ(o.exit_code, kExitFailed);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // The exchanges are recorded by the USB-C unit, and the "hdmi" bench has none to ask.
        // Other exchanges are allowed; what must not appear is report E2, the one that writes a
        // flash row.
        if (c.bench == "usbc") {
            for (const auto& e : usbc_unit().exchanges())
                EXPECT_NE(e.report_id, 0xE2) << "a flash row was written";
        }
    }
}

// A USB-C unit whose identity report stops after five bytes is not opened, so no command shows
// its versions as 0.0.0 (0).
TEST_F(OnTheBench, AnIdentityCutShortIsRefused) {
    // A scenario of one USB-C unit with a single fault, written here because the test needs
    // nothing else from it.
    const std::string scenario = R"({"usbc": [{"faults": {"short_identity": 5}}]})";
    const auto file = temp_file("short-identity.json",
                                std::vector<std::uint8_t>(scenario.begin(), scenario.end()));
    // An absolute path ending in .json, which load() takes as it stands instead of looking in the
    // scenario folder.
    load(file.string());
    // Three commands that all open the unit first, in text and JSON form, so the refusal is shown
    // to come from the opening and not from one command.
    for (const char* line : {"info", "info --json", "birth"}) {
        SCOPED_TRACE(line);
        const auto o = run(line);
        EXPECT_EQ(o.exit_code, kExitFailed);
        EXPECT_NE(o.err.find("Error reading device info"), std::string::npos) << o.err;
        EXPECT_EQ(o.out.find("0.0.0"), std::string::npos) << o.out;
    }
}

// On a terminal the update draws one bar, redrawn in place; a failing update ends its line
// before the complaint.
TEST_F(OnTheBench, FirmwareProgressOnATerminal) {
    load("usbc");
    // 128 * 1024 = 131072 bytes, the size of the flash. The content does not matter here, as the
    // test looks at the drawing alone.
    const auto file = temp_file("blank.bin", std::vector<std::uint8_t>(128 * 1024, 0));
    const auto update = run("firmware update " + file.string(), true);
    ASSERT_EQ(update.exit_code, kExitOk) << update.err;
    // The bar is 40 cells wide. Each drawing begins with a carriage return and the percentage is
    // padded to a fixed width, so a new drawing covers the old one completely.
    EXPECT_TRUE(update.out.starts_with("\r[........................................]   0.0%"))
        << update.out;
    EXPECT_NE(update.out.find("\r[########################################] 100.0%\n"),
              std::string::npos);
    // The redraws add no newline, so a third one would mean that the bar had scrolled.
    EXPECT_EQ(std::ranges::count(update.out, '\n'), 2) << "the bar's end and the closing line";

    // Starts again with a unit the first update has not written to.
    load("usbc");
    usbc_unit().fail_exchange(200, "hid_write: Broken pipe");  // some fifty rows in
    const auto failed = run("firmware update " + file.string(), true);
    EXPECT_EQ(failed.exit_code, kExitFailed);
    EXPECT_NE(failed.err.find("hid_write: Broken pipe"), std::string::npos) << failed.err;
    EXPECT_TRUE(failed.out.starts_with("\r[")) << failed.out;
    // Whatever percentage was reached, its line is closed, so the error message starts on a line
    // of its own.
    EXPECT_TRUE(failed.out.ends_with("%\n")) << "the bar's line ended: " << failed.out;
    // One newline, the end of the bar: the closing line about the written image must not appear
    // after a failure.
    EXPECT_EQ(std::ranges::count(failed.out, '\n'), 1);
}

// Each command of the tool is a process of its own; the units' state file carries the units from
// one to the next, down to an image written in one and started by the reset of another.
TEST_F(OnTheBench, ConsecutiveCommandsActOnTheSameUnits) {
    const auto state = std::filesystem::path(::testing::TempDir()) / "units.json";
    // A file left by an earlier run would make the first load start from those units instead of
    // the preset.
    std::filesystem::remove(state);
    load("usbc", state);
    ok("edid write --screen A");
    ok("display enable");
    ok("firmware update " + std::string(NYRA_FIXTURE_DIR) + "/firmware/usbc-update.fw");
    // Stands for the start of the next process: load() first destroys the old bench, which writes
    // its units to the file, and the new bench then takes them up from there.
    load("usbc", state);
    EXPECT_TRUE(has_monitor("Nyra USBC")) << "the display stays enabled";
    // The image was written before the last load and is started after it, so both the flash and
    // the image waiting in it came through the state file.
    expect_lines(ok("reset"), {"running 2.5.3 (40000) 0 (Image 2)"});
    load("usbc", state);
    expect_lines(ok("info"), {"running: 2.5.3 (40000) 0 (Image 2)\n"});
    EXPECT_FALSE(has_monitor("Nyra USBC")) << "a reset disables the display output";

    std::filesystem::remove(state);
    load("hdmi", state);
    ok("screen set --screen A --serial 4242");
    ok("firmware update " + std::string(NYRA_FIXTURE_DIR) + "/firmware/ddc-update.fw");
    load("hdmi", state);
    // The serial given to `screen set` came through the file too; without the state this would
    // show the preset's 10000.
    EXPECT_EQ(ok("detect"), "DDC    serial 4242\n");
    expect_lines(ok("reset --unit 4242"), {"running 2.5.3 (40000)"});
    load("hdmi", state);
    expect_lines(ok("info"), {"running: 2.5.3 (40000) 0 (Image 2)\n"});
    std::filesystem::remove(state);
}

// ---- --trace ------------------------------------------------------------------------------------

TEST_F(OnTheBench, TraceShowsTheUsbcCommandReportAsSent) {
    load("usbc");
    const auto o = run("led off --trace");
    ASSERT_EQ(o.exit_code, kExitOk) << o.err;
    // The identity read of the open, then the 8-byte command, each on its own line.
    EXPECT_NE(o.err.find("USB-C  get-feature   E0  E0 "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("USB-C  write         E1  E1 08 00 00 00 00 00 00  ok\n"),
              std::string::npos)
        << o.err;
    // The trace goes to standard error, so standard output is exactly what it is without --trace.
    EXPECT_EQ(o.out, "USB-C /dev/hidraw-sim0 (serial SIM-USBC-0001): LED off\n");
}

// Checks the DDC exchanges of a slot write together with their timing, which the virtual clock
// makes exact enough to compare to the millisecond.
TEST_F(OnTheBench, TraceAsJsonShowsASlotWriteWithItsPauses) {
    load("hdmi");
    const auto o = run("slot write 1 010203 --trace=json");
    ASSERT_EQ(o.exit_code, kExitOk) << o.err;

    struct Seen {
        double ms;
        std::string direction, code, value;
    };
    std::vector<Seen> writes;
    std::istringstream lines(o.err);
    for (std::string line; std::getline(lines, line);) {
        // The last argument turns exceptions off: a line that is not JSON gives a discarded value,
        // which the next check reports along with the line itself.
        const auto j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << line;
        // Checked for every record, reads included; only the writes are collected for the
        // comparison below.
        EXPECT_EQ(j.at("transport"), "DDC");
        EXPECT_EQ(j.at("outcome"), "ok");
        if (j.at("direction") == "write")
            writes.push_back({j.at("ms").get<double>(), "write", j.at("code"), j.at("value")});
    }
    // Slot select, length word, data words (block 06 FF 01 02 03 FF), final word, save.
    struct Expected {
        std::string code, value;
        double pause_ms;  // since the previous write
    };
    // The payload 01 02 03 travels in a block of six bytes, hence length 0006, sent as the three
    // words 06FF, 0102 and 03FF with the high byte first. The first pause is -1 because no write
    // comes before it, and it is not compared. The save follows the final word with no pause.
    const Expected expected[] = {{"E9", "0001", -1}, {"E8", "0006", 50}, {"E8", "06FF", 25},
                                 {"E8", "0102", 25}, {"E8", "03FF", 25}, {"E8", "066A", 50},
                                 {"EA", "0000", 0}};
    // Must hold before the loop, which uses the same index for both lists.
    ASSERT_EQ(writes.size(), std::size(expected)) << o.err;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writes[i].code, expected[i].code);
        EXPECT_EQ(writes[i].value, expected[i].value);
        if (i > 0) {
            // Compares the difference between two writes, not the times themselves, so the time
            // spent on opening the unit does not matter.
            EXPECT_DOUBLE_EQ(writes[i].ms - writes[i - 1].ms, expected[i].pause_ms);
        }
    }
}

TEST_F(OnTheBench, WithoutTraceNothingIsTraced) {
    load("usbc");
    const auto o = run("led off");
    ASSERT_EQ(o.exit_code, kExitOk) << o.err;
    // The whole of standard error must be empty, so this also catches a stray message on a command
    // that succeeds.
    EXPECT_EQ(o.err, "");
}

}  // namespace
}  // namespace nyra_tool
