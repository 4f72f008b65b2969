/*
 * Carries out one nyra-tool command line and returns its exit status. run takes the global options
 * off the front, then picks a handler by the first word or two. Work on files and typed bytes
 * (edid build, edid show, firmware inspect, slot decode) is done here; commands that need a unit,
 * the host's monitors or the outbox are handed on, most of them with the ToolBackends that run
 * creates. Handlers report a wrong command line through usage_error and a failed operation through
 * failure, and return what those give, so a status travels straight back to run's caller.
 */
#include "commands.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command_names.hpp"
#include "console.hpp"
#include "edid/builder.hpp"
#include "edid/parse.hpp"
#include "firmware_file.hpp"
#include "nyra/device/birth_certificate.hpp"
#include "nyra/device/factory_slot.hpp"
#include "nyra/device/usbc/firmware_update.hpp"
#include "nyra/firmware/firmware.hpp"
#include "orvik_core/file.hpp"
#include "orvik_core/hex.hpp"
#include "platform.hpp"
#include "tool_backends.hpp"
#include "unit_commands.hpp"
#include "version.hpp"

namespace nyra_tool {
namespace {

// kToolCommands names the same commands in the same order and feeds the spelling proposals, so
// this text and that table have to change together.
constexpr std::string_view kUsage =
    R"(Usage: nyra-tool [--unit PATH|SERIAL] [--json] [--trace[=json]] COMMAND ...
       nyra-tool --help | --version

Units (on the real host, or on the emulated bench that NYRA_SIMULATOR selects: usbc, hdmi, mdp
or a scenario file):
  detect
      Lists the units: USB-C units (HID devices with the maker's vendor ID) with their path and
      serial, then DDC units (HDMI and mDP, monitors "Nyra Zero" or "Nyra Display" of
      manufacturer ZKR) with their EDID serial.
  info
      The unit's identity: kind, running firmware and image, both images' versions, boot
      loader, silicon id and unit id.
  slot read N
  slot write N HEX...
      Reads or writes factory slot N (0 birth certificate, 1 factory test status, 2 unused,
      3 receipt); a payload holds at most 61 bytes.
  birth
      Decodes the birth certificate in factory slot 0: build, date of manufacture, MAC address.
  reset
      Resets the unit and waits for it to come back (up to about 30 seconds).
  display enable|disable|reattach
      Switches the unit's display output and waits for the unit to come back.
  led on|flash|off
      Sets the LED (USB-C units).
  edid write --screen A|B [--serial N] [--product N]
      Writes the EDID of test screen A or B into the unit (USB-C units); the host sees it once
      the display is enabled.
  screen set --screen A|B [--serial N] [--product N]
      Sets test screen A or B, its serial, the name "Nyra Display" and the product ID on the
      unit (DDC units); the unit then answers to the new serial.
  firmware update FILE
      Writes FILE into the image the unit does not run (USB-C: a flash image of exactly 131072
      bytes; DDC: a firmware file, a container or a plain file) with a progress bar on a
      terminal, plain lines otherwise; 'reset' starts the new image. A file the unit cannot
      take (empty, of the wrong size, made for the other kind of unit) is refused with the
      reason before anything is written.

  --unit PATH|SERIAL chooses the unit: a USB-C unit's HID path or serial, a DDC unit's EDID
  serial; without it the first unit found, USB-C units first. --json prints the data of detect,
  info, slot read, birth, monitors, profile and run as JSON. --trace prints every exchange with
  the unit on standard error as it happens (milliseconds since the start, transport, direction,
  VCP code or report ID, value or bytes, outcome); --trace=json prints them as JSON lines. The
  vendor ID of USB-C units comes from the service settings (usb_vendor_id, or
  NYRA_USB_VENDOR_ID).

Files and host:
  edid build --screen A|B|usbc [--serial N] [--product N] [-o FILE]
      Writes the 256-byte EDID of test screen A or B, or the USB-C unit's own EDID for
      screen A's resolution. --serial and --product replace the screen's numbers (the product
      code is 16 bits). Without -o the bytes go to standard output, which must not be a
      terminal.
  edid show FILE
      Decodes an EDID: manufacturer, product, serial, name, size, preferred timing, pixel
      clock and what breaks the rules.
  firmware inspect FILE
      Opens a firmware file: its form, version, parts and CRC-32; of a USB-C flash image, the
      rows of both images and the version each meta row names.
  slot decode --ddc|--usbc HEX... [--birth]
      Decodes a factory-slot block given in hexadecimal (blanks and colons allowed) with the
      DDC (full-length) or USB-C (standard) framing; --birth also reads the payload as a
      birth certificate.
  monitors [--json]
      Lists the host's monitors: index, name, vendor data, resolution, desktop rectangle and
      whether an EDID and a DDC/CI channel are there. With NYRA_SIMULATOR set (usbc, hdmi, mdp
      or a scenario file) the emulated bench's host is listed instead.
  events [--for SECONDS]
      Prints the display events as they arrive, one line each (local time, event), until
      interrupted (Ctrl-C or SIGTERM) or, with --for, until SECONDS have passed. With
      NYRA_SIMULATOR set the emulated bench's host is watched instead of the real one.
  profile [--json]
      Prints the system profile the reports carry: operating system, machine, processor,
      memory, graphics adapters and monitors with what each answers over DDC/CI (which talks
      to every monitor). --json prints it as the reports send it. With NYRA_SIMULATOR set the
      monitors are the emulated bench's.
  diagnostics
      Builds the diagnostics archive the window's "Get diagnostics report" builds (hardware
      report, logs, system profile, monitor EDIDs) and prints its path; a diagnostic that fails
      is named on standard error and left out.
  run [--selector N] [--user NAME]
      Tests the first unit found as the window does: the same device worker, test list
      (--selector 0..5, default 2), report and outbox. One line per test as it ends (status,
      number, name, details, duration), a bar during a firmware update, then a summary on
      standard error. --user names the operator (default: the one saved by the window); --json
      prints the report record on standard output and the lines on standard error; --trace
      shows every exchange with the unit. With NYRA_SIM_CLOCK=virtual the emulated bench skips
      its waits. Exit status 0 when every test passed or was skipped by design, 1 otherwise,
      3 when the run's report was neither delivered nor kept.
  outbox list
      Lists the reports waiting in the outbox (reports the report service did not accept:
      no network, an error answer, no configured service), oldest first, each with its latest
      failure, then the reports the service refused. Unreadable files are moved to its
      "corrupt" folder and named.
  outbox send [--retry-refused]
      Sends the waiting reports to the report service of the settings, oldest first, until
      one fails; each accepted one is removed. A report the service refuses moves to the
      "refused" folder; --retry-refused sends those again.
  outbox forget-dropped
      Clears the count of reports dropped because the outbox was full.
  --help
      Shows this text.
  --version
      Prints the tool's version.

Environment: NYRA_SIMULATOR (usbc, hdmi, mdp or a scenario file) chooses the emulated bench,
NYRA_SIM_STATE a file that carries its units from one command to the next, NYRA_SIM_CLOCK=virtual
skips its waits; NYRA_LOG writes the tool's log; NYRA_USB_VENDOR_ID the vendor ID of USB-C units.

Exit status: 0 done, 1 the operation failed, 2 the command line is wrong, 3 (run) the run's
report was neither delivered nor kept in the outbox.
)";

// The bare word counts as well, so "edid show help" prints the usage instead of opening a file
// called help.
bool is_help(std::string_view a) {
    return a == "--help" || a == "-h" || a == "help";
}

// Takes plain decimal digits and nothing else. "12x" and "0x10" stop before the end of the text,
// "4294967296" overflows 32 bits and "65536" exceeds a max of 0xFFFF; each gives nullopt, as does
// an empty text.
std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t max) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value > max) return std::nullopt;
    return value;
}

// An EDID is a base block and at most 255 extension blocks.
constexpr std::uint64_t kMaxEdidFileBytes = 256 * edid::kBlockSize;

// Puts the path into the error text, because edid_show passes that text on to failure as it
// stands.
std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::string& path,
                                                                std::uint64_t max_bytes) {
    auto bytes = orvik_core::read_whole_file_bytes(path, max_bytes);
    if (!bytes)
        return std::unexpected(fmt::format("cannot read {}: {}", path, to_string(bytes.error())));
    return std::move(*bytes);
}

// Two lower-case digits a byte with a blank between, as in "0a ff"; no bytes give an empty string.
// parse_hex skips the blanks, so printed output can be typed back in.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out += fmt::format("{}{:02x}", i == 0 ? "" : " ", bytes[i]);
    return out;
}

// ---- edid build ------------------------------------------------------------------------------

int edid_build(Args args) {
    // Left empty until the option is seen, so that a serial or product of 0 counts as given and a
    // missing one leaves the screen's own number in place. When an option is repeated, the last
    // value wins.
    std::optional<std::string_view> screen;
    std::optional<std::string_view> output;
    std::optional<std::uint32_t> serial;
    std::optional<std::uint32_t> product;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (is_help(a)) {
            print_usage(stdout);
            return kExitOk;
        }
        const bool takes_value =
            a == "--screen" || a == "--serial" || a == "--product" || a == "-o" || a == "--output";
        // Checked before the missing value, so a stray last word is called unknown rather than
        // told it needs a value.
        if (!takes_value) return usage_error(fmt::format("edid build: unknown argument '{}'", a));
        if (i + 1 >= args.size())
            return usage_error(fmt::format("edid build: {} needs a value", a));
        // Stepping over the value here keeps it from being read as an option or a request for
        // help: "-o help" writes to a file called help.
        const std::string_view v = args[++i];
        if (a == "--screen") {
            screen = v;
        } else if (a == "--serial") {
            serial = parse_number(v, 0xFFFFFFFF);
            // Returning at once matters: an empty serial that reached the code below would pass
            // for an option not given, and the screen's default would be used silently.
            if (!serial)
                return usage_error(
                    fmt::format("--serial needs a number 0..4294967295, got '{}'", v));
        } else if (a == "--product") {
            product = parse_number(v, 0xFFFF);
            if (!product)
                return usage_error(fmt::format("--product needs a number 0..65535, got '{}'", v));
        } else {
            output = v;
        }
    }
    if (!screen) return usage_error("edid build: --screen A|B|usbc is required");

    // Both branches that go on assign this; the last one returns. The check after them therefore
    // sees the result of a real build and not the default value.
    std::expected<edid::Image, edid::BuildError> image;
    if (*screen == "A" || *screen == "a" || *screen == "B" || *screen == "b") {
        // A copy, so the replaced serial and product leave the shared screen constants as they
        // are.
        edid::TestScreen s = (*screen == "A" || *screen == "a") ? edid::kScreenA : edid::kScreenB;
        s.serial = serial.value_or(s.serial);
        s.product_id = product.value_or(s.product_id);
        image = edid::build_test_screen_edid(s);
    } else if (*screen == "usbc") {
        // The USB-C unit's EDID borrows screen A's serial and product where none is given. The
        // cast to 16 bits loses nothing from the option, since parse_number has already refused
        // anything above 65535.
        image = edid::build_usbc_edid(
            edid::simple_screen(edid::kScreenA), serial.value_or(edid::kScreenA.serial),
            static_cast<std::uint16_t>(product.value_or(edid::kScreenA.product_id)));
    } else {
        return usage_error(fmt::format("--screen must be A, B or usbc, got '{}'", *screen));
    }
    if (!image)
        return failure(fmt::format("EDID cannot be built: {}", edid::to_string(image.error())));

    if (!output) {
        // Asked after the build, so a screen that cannot be built is reported as such even on a
        // terminal.
        if (stdout_is_terminal())
            return usage_error(
                "edid build: refusing to write binary EDID bytes to a terminal; give -o FILE");
        // stdout is buffered, so fwrite can succeed while the bytes are still in memory. The flush
        // brings out a full disk or a closed pipe while the exit status can still tell of it.
        if (std::fwrite(image->data(), 1, image->size(), stdout) != image->size() ||
            std::fflush(stdout) != 0)
            return failure(
                fmt::format("cannot write to standard output: {}", std::strerror(errno)));
        return kExitOk;
    }
    const std::string path(*output);
    // Opening with "wb" empties an existing file, so it waits until the EDID is built: a bad
    // option or a failed build leaves the old file untouched. The binary mode keeps line-end
    // translation away from the bytes.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return failure(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    const bool written = std::fwrite(image->data(), 1, image->size(), f) == image->size();
    // Saved before fclose, which may set errno itself. The message below uses this value when the
    // write failed and the later errno when the close did.
    const int err = errno;
    // fclose stands first so that it runs even after a failed write and the file is closed either
    // way. Its result counts too, because buffered bytes may reach the disk only at this point.
    if (std::fclose(f) != 0 || !written)
        return failure(
            fmt::format("cannot write {}: {}", path, std::strerror(written ? errno : err)));
    return kExitOk;
}

// ---- edid show -------------------------------------------------------------------------------

int edid_show(Args args) {
    // Only the first word is looked at for help here; with a second word after a file name, the
    // count check below answers instead.
    if (!args.empty() && is_help(args[0])) {
        print_usage(stdout);
        return kExitOk;
    }
    if (args.size() != 1) return usage_error("edid show: give exactly one FILE");
    const auto bytes = read_file(std::string(args[0]), kMaxEdidFileBytes);
    if (!bytes) return failure(bytes.error());
    // A file that does not parse is a failure. One that parses but breaks rules is still printed
    // in full, with the broken rules listed at the end and exit status kExitOk.
    const auto e = edid::parse(*bytes);
    if (!e)
        return failure(fmt::format("{} is not an EDID: {}", args[0], edid::to_string(e.error())));

    fmt::print("version: {}.{}\n", e->version, e->revision);
    fmt::print("manufacturer: {}\n", e->vendor.vendor_id);
    fmt::print("product: {}\n", e->vendor.product_id);
    fmt::print("serial: {}\n", e->vendor.serial);
    fmt::print("made: week {}, {}\n", e->vendor.week, e->vendor.year);
    fmt::print("name: {}\n", e->monitor_name.value_or("(none)"));
    fmt::print("size: {} cm x {} cm\n", e->image_width_cm, e->image_height_cm);
    if (e->has_preferred_timing()) {
        const auto& t = e->preferred_timing;
        fmt::print("preferred timing: {} x {} at {:.2f} Hz (totals {} x {}, {} mm x {} mm)\n",
                   t.h_active, t.v_active, t.refresh_hz(), t.h_total(), t.v_total(), t.width_mm,
                   t.height_mm);
        // Hertz to megahertz: 148500000 prints as 148.50.
        fmt::print("pixel clock: {:.2f} MHz\n", t.pixel_clock_hz / 1e6);
    } else {
        fmt::print("preferred timing: (none)\npixel clock: (none)\n");
    }
    if (e->conforms()) {
        fmt::print("non-conformities: none\n");
    } else {
        fmt::print("non-conformities:\n");
        for (const auto& n : e->nonconformities) fmt::print("  {}\n", edid::to_string(n));
    }
    return kExitOk;
}

// ---- firmware inspect ------------------------------------------------------------------------

std::string dotted(const nyra::firmware::ImageVersion& v) {
    return fmt::format("{}.{}.{} build {}", v.major, v.minor, v.revision, v.build);
}

// A USB-C flash image: both images' rows and the version each meta row names.
void print_usbc_image(const std::vector<std::uint8_t>& image) {
    namespace usbc = nyra::device::usbc;
    namespace flash = usbc::flash;
    fmt::print("form: USB-C flash image\n");
    fmt::print("size: {} bytes ({} rows of {} bytes)\n", image.size(), flash::kRowCount,
               flash::kRowSize);
    // Image 1 is written while image 2 runs, and the other way round.
    for (const auto& [label, running_other] :
         {std::pair{"image 1", nyra::device::ActiveImage::Image2},
          std::pair{"image 2", nyra::device::ActiveImage::Image1}}) {
        const auto rows = usbc::rows_to_write(running_other);
        // An image for which no rows are given is left out, and the other one is still printed.
        if (!rows) continue;
        // The meta row starts at its number times the row size; the braces widen the number to
        // size_t before the multiplication. This span does not check bounds, so the caller must
        // pass an image long enough to hold that row.
        const std::span<const std::uint8_t, flash::kRowSize> meta(
            image.data() + std::size_t{rows->meta} * flash::kRowSize, flash::kRowSize);
        const auto version = usbc::meta_row_version(meta);
        fmt::print("{}: rows {} to {}, meta row {}: {}\n", label, rows->first, rows->last,
                   rows->meta,
                   version ? fmt::format("version {}.{}.{} build {}", version->major,
                                         version->minor, version->revision, version->build)
                           : std::string("no version (the row is blank or fails its check byte)"));
    }
    fmt::print("crc-32: {:#010x} (whole file)\n", nyra::firmware::crc32(image));
}

// Tries the readings of the file in a fixed order: unreadable, empty, DDC firmware, USB-C flash
// image, neither. A file accepted as DDC firmware is printed as that, without a look at
// usbc_image.
int firmware_inspect(Args args) {
    namespace fw = nyra::firmware;
    if (!args.empty() && is_help(args[0])) {
        print_usage(stdout);
        return kExitOk;
    }
    if (args.size() != 1) return usage_error("firmware inspect: give exactly one FILE");
    const std::string path(args[0]);
    const auto examined = examine_firmware_file(path);
    if (!examined) return failure(examined.error());
    // Handled apart from the general refusal below, which would otherwise describe an empty file
    // by its size of 0 bytes.
    if (examined->size == 0)
        return failure(
            fmt::format("{} is empty: neither a firmware file nor a USB-C flash image", path));
    if (!examined->ddc) {
        if (!examined->usbc_image.empty()) {
            print_usbc_image(examined->usbc_image);
            return kExitOk;
        }
        // Gives both reasons, why it is no DDC file and which size a flash image has, since the
        // tool cannot tell which kind was meant.
        return failure(fmt::format(
            "{} is not a firmware file ({}), nor a USB-C flash image ({} bytes, not {})", path,
            examined->not_ddc, examined->size, nyra::device::usbc::flash::kFlashSize));
    }
    // Points into examined, which lives until the function returns, so the firmware is not copied.
    const fw::Firmware* f = &*examined->ddc;
    const auto base = f->bytes().data();
    // The offset is the distance between two pointers, which has a meaning only while the part
    // lies inside the buffer that f->bytes() shows. A part that starts 64 bytes after base prints
    // as "at offset 64".
    const auto part = [&](std::span<const std::uint8_t> s) {
        return fmt::format("{} bytes at offset {}", s.size(), s.data() - base);
    };
    fmt::print("form: {}\n", f->is_encrypted() ? "container" : "plain");
    fmt::print("version: {} {}\n", dotted(f->version()), fw::debug(f->version()));
    fmt::print("size: {} bytes\n", f->bytes().size());
    // The two forms differ in what their CRC-32 covers: the payload for a container, the whole
    // file for a plain one. The labels in the output say which.
    if (const auto* c = f->container()) {
        const auto& h = c->header();
        // The tag is taken at its full length rather than up to a zero byte, and {:?} quotes and
        // escapes it, so padding or unprintable bytes show up in the output.
        fmt::print("target tag: {:?}\n",
                   std::string_view(h.target_tag.data(), h.target_tag.size()));
        fmt::print("payload: {} bytes\n", h.payload_length);
        fmt::print("crc-32: {:#010x} (payload, matches the header)\n", h.crc);
    } else if (const auto* p = f->plain()) {
        // The list below holds pointers to the layout's images, so the three records are not
        // copied.
        const auto& l = p->layout();
        for (const auto& [label, img] :
             {std::pair{"boot image", &l.boot}, std::pair{"image 1", &l.image1},
              std::pair{"image 2", &l.image2}})
            fmt::print("{}: {} bytes at offset {}, version {}, target {:?}\n", label, img->length,
                       img->start, dotted(img->version), img->target_name);
        fmt::print("crc-32: {:#010x} (whole file)\n", fw::crc32(f->bytes()));
    }
    fmt::print("first part: {}\n", part(f->first_part()));
    fmt::print("second part: {}\n", part(f->second_part()));
    return kExitOk;
}

// ---- slot decode -----------------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> parse_hex(const std::vector<std::string_view>& words) {
    // All words are joined before decoding, so it does not matter where the blanks fall: "0x1a:2b"
    // and "3c" become "1a2b3c", and a byte may even be split between two words.
    std::string digits;
    for (auto w : words) {
        if (w.starts_with("0x") || w.starts_with("0X")) w.remove_prefix(2);
        for (char ch : w)
            if (ch != ' ' && ch != ':' && ch != ',') digits += ch;
    }
    // No HEX at all and words made of separators alone both end here, so an empty block does not
    // get as far as decode_slot.
    if (digits.empty()) return std::nullopt;
    auto bytes = orvik_core::decode_hex(digits);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

int slot_decode(Args args) {
    using nyra::device::factory_slot::BlockVariant;
    // Has no default: the same bytes are framed differently for the two kinds of unit, so the user
    // has to say which one applies.
    std::optional<BlockVariant> variant;
    bool birth = false;
    std::vector<std::string_view> words;
    for (const auto a : args) {
        if (is_help(a)) {
            print_usage(stdout);
            return kExitOk;
        }
        if (a == "--ddc" || a == "--usbc") {
            const auto v = a == "--ddc" ? BlockVariant::FullLength : BlockVariant::Standard;
            // Repeating the same option is harmless; only a change from one framing to the other
            // is refused.
            if (variant && *variant != v)
                return usage_error("slot decode: give --ddc or --usbc, not both");
            variant = v;
        } else if (a == "--birth") {
            birth = true;
        } else if (a.starts_with("--")) {
            return usage_error(fmt::format("slot decode: unknown option '{}'", a));
        } else {
            // Anything without a leading "--" counts as HEX, a single-dash word included;
            // parse_hex judges it once the whole line has been read.
            words.push_back(a);
        }
    }
    if (!variant) return usage_error("slot decode: --ddc or --usbc is required");
    const auto bytes = parse_hex(words);
    if (!bytes) return usage_error("slot decode: HEX must be an even number of hexadecimal digits");

    // Undoes the framing and yields the payload alone. It is printed before the birth certificate
    // is tried, so a payload that is no certificate can still be read above the error.
    const auto payload = nyra::device::factory_slot::decode_slot(*bytes, *variant);
    if (!payload)
        return failure(
            fmt::format("slot block does not decode: {}", nyra::to_string(payload.error())));
    fmt::print("payload: {} bytes\n", payload->size());
    fmt::print("hex: {}\n", hex(*payload));
    if (birth) {
        const auto cert = nyra::device::BirthCertificate::from_bytes(*payload);
        if (!cert)
            return failure(
                fmt::format("not a birth certificate: {}", nyra::to_string(cert.error())));
        fmt::print("birth certificate: {}\n", nyra::device::to_string(*cert));
    }
    return kExitOk;
}

}  // namespace

void print_usage(std::FILE* to) {
    // The text goes in as an argument and not as the format string, so a brace added to it would
    // print as it is.
    fmt::print(to, "{}", kUsage);
}

// The order of the steps matters. Global options come off first, so that args[0] is the command;
// unit commands and run are served next, because they accept those options; the check that refuses
// the options then guards the remaining commands. Groups such as slot and edid hold several
// commands that go to different handlers, so the first word alone does not settle the route.
int run(Args args) {
    // Options that go with the unit commands may come before the command.
    GlobalOptions options;
    std::size_t first = 0;
    // Stops at the first word that is no global option and leaves the rest to the command. For
    // "--json --unit X info" first goes from 0 to 1, then past the option and its value to 3,
    // where "info" ends the loop.
    while (first < args.size()) {
        const std::string_view a = args[first];
        if (a == "--json") {
            options.json = true;
        } else if (auto trace = parse_trace_option(a)) {
            // The outer optional tells whether the word is a trace option at all, the inner result
            // whether its format was understood; hence the two dereferences.
            if (!*trace) return usage_error(trace->error());
            options.trace = **trace;
        } else if (a == "--unit" || a.starts_with("--unit=")) {
            // "--unit X" takes the next word and moves first onto it; "--unit=X" drops the 7
            // characters of "--unit=". A missing value in either form comes out empty and is
            // refused below.
            const std::string_view value =
                a == "--unit" ? (first + 1 < args.size() ? args[++first] : "") : a.substr(7);
            if (value.empty()) return usage_error("--unit needs a path or serial");
            // A second unit is an error because the two could differ, while a repeated --json
            // changes nothing and a later --trace replaces the earlier one.
            if (options.unit) return usage_error("--unit given twice");
            options.unit = std::string(value);
        } else if (a == "--version") {
            fmt::print("nyra-tool {}\n", nyra_test_gui::kRelease);
            return kExitOk;
        } else {
            break;
        }
        ++first;
    }
    args = args.subspan(first);
    // No command is a mistake, so the usage goes to standard error with kExitUsage; the same text
    // asked for goes to standard output with kExitOk.
    if (args.empty()) {
        print_usage(stderr);
        return kExitUsage;
    }
    // Has to come before the dash check, which would call "--help" and "-h" unknown options.
    if (is_help(args[0])) {
        print_usage(stdout);
        return kExitOk;
    }
    // The loop above has taken every global option it knows, so a dash here means a misspelt one.
    // "--jsn" is one edit from "--json" and gets that as its proposal.
    if (args[0].starts_with("-")) {
        constexpr std::array<std::string_view, 6> kOptions{"--unit",       "--json",    "--trace",
                                                           "--trace=json", "--version", "--help"};
        const auto meant = closest_word(args[0], kOptions);
        return usage_error(
            fmt::format("unknown option '{}'{}", args[0],
                        meant ? fmt::format(" (did you mean '{}'?)", *meant) : std::string{}));
    }
    const std::string_view group = args[0];
    const std::string_view command = args.size() > 1 ? args[1] : std::string_view{};
    // Lives until run returns, so the handlers can borrow it by reference for as long as a command
    // lasts.
    ToolBackends backends;
    if (is_unit_command(group, command)) {
        // Help anywhere on the line wins and is answered before unit_command is called, so "reset
        // --help" does not reset a unit.
        if (std::ranges::any_of(args, is_help)) {
            print_usage(stdout);
            return kExitOk;
        }
        // Gets the command's own words as well, unlike the handlers below, which receive what
        // follows them. The options are not used after this and can be moved.
        return unit_command(args, std::move(options), Console::standard(), backends);
    }
    if (group == "run") {
        if (std::ranges::any_of(args, is_help)) {
            print_usage(stdout);
            return kExitOk;
        }
        return run_command(args.subspan(1), options, backends);
    }
    // The host commands that print data take --json before their name too.
    if ((group == "monitors" || group == "profile") && options.json && !options.unit &&
        options.trace == TraceFormat::Off) {
        // Turns "--json monitors" into the form the command itself reads: its name is dropped and
        // "--json" is put at the end. With --unit or --trace also given this is skipped, and the
        // check below refuses the line.
        std::vector<std::string_view> with_json(args.begin() + 1, args.end());
        with_json.push_back("--json");
        return group == "monitors" ? monitors(with_json, backends) : profile(with_json, backends);
    }
    if (options.unit || options.json || options.trace != TraceFormat::Off)
        return usage_error(
            fmt::format("--unit, --json and --trace go with the unit commands, not '{}'", group));
    // The words after a two-word command: "edid show f.bin" leaves "f.bin". The size test avoids
    // subspan(2) on a single word, which would reach past the end.
    const Args rest = args.size() > 2 ? args.subspan(2) : Args{};
    if (group == "edid" && command == "build") return edid_build(rest);
    if (group == "edid" && command == "show") return edid_show(rest);
    if (group == "firmware" && command == "inspect") return firmware_inspect(rest);
    if (group == "slot" && command == "decode") return slot_decode(rest);
    // One-word commands lose just their name. For "events --for 5", command holds "--for", which
    // is part of what the handler must still see.
    if (group == "monitors") return monitors(args.subspan(1), backends);
    if (group == "events") return events(args.subspan(1), backends);
    if (group == "profile") return profile(args.subspan(1), backends);
    if (group == "diagnostics") return diagnostics(args.subspan(1), backends);
    if (group == "outbox") {
        // A slip in the command's word gets the closest one; other mistakes are the command's.
        const bool known = std::ranges::any_of(kToolCommands, [&](const ToolCommand& c) {
            return c.group == group && c.command == command;
        });
        // "outbox lst" is answered here with the proposal 'outbox list'. A missing word or an
        // option such as "--help" goes through to outbox_command.
        if (!command.empty() && !command.starts_with("-") && !known)
            return usage_error(unknown_command(group, command));
        return outbox_command(args.subspan(1));
    }
    // Reached by words no branch above took; for "edid bild" the answer proposes 'edid build'.
    return usage_error(unknown_command(group, command));
}

}  // namespace nyra_tool
