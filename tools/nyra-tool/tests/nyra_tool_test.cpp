// Runs the built nyra-tool binary and checks what it writes and how it exits.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edid/builder.hpp"
#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/special_files.hpp"
#include "nyra_test_support/tool_run.hpp"
#include "orvik_core/file.hpp"
#include "orvik_monitor/linux.hpp"
#include "xrandr_server.hpp"

namespace {

using nyra_test_support::ToolRun;

// Each test gets its own scratch folder and starts the tool through the shell, so it sees what a
// user sees: exit status, standard output and standard error. run() suits plain command lines;
// run_raw() is for those that need environment settings, a pipe or another program in front of the
// tool.
class NyraTool : public ::testing::Test {
  protected:
    // A failed read gives an empty string, so a file the tool did not write shows up as a failed
    // size or content check in the caller.
    static std::string slurp(const std::filesystem::path& p) {
        return orvik_core::read_whole_file(p, orvik_core::kMiB).value_or("");
    }

    // Runs the tool with `args` (already shell-quoted).
    ToolRun run(const std::string& args) const {
        return run_raw(std::string("'") + NYRA_TOOL_PATH + "' " + args);
    }

    // The text goes to the shell as it is, so callers put paths in single quotes themselves.
    // Anything a test sets for the tool has to stand in this text.
    ToolRun run_raw(const std::string& command) const {
        return nyra_test_support::run_shell(command, dir_);
    }

    nyra_test_support::TempFolder folder_{"nyra-tool-test"};
    // Initialised from folder_, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    const std::filesystem::path dir_ = folder_.path();
};

// A round trip: the built file must equal what the library builds from the same values, and 'edid
// show' must read those values back from it.
TEST_F(NyraTool, EdidBuildWrites256BytesThatShowReadsBack) {
    const auto file = dir_ / "a.bin";
    const ToolRun build =
        run("edid build --screen A --serial 4242 --product 77 -o '" + file.string() + "'");
    ASSERT_EQ(build.exit_code, 0) << build.err;
    const std::string bytes = slurp(file);
    ASSERT_EQ(bytes.size(), 256u);

    // Starts from the same screen as '--screen A' and changes just the two fields given as
    // options, so a default that differs between tool and library also fails the comparison.
    edid::TestScreen expected = edid::kScreenA;
    expected.serial = 4242;
    expected.product_id = 77;
    const auto image = edid::build_test_screen_edid(expected);
    ASSERT_TRUE(image);
    // The whole image is compared, checksums included, so an option that landed in the wrong field
    // cannot pass.
    EXPECT_EQ(bytes, std::string(image->begin(), image->end()));

    const ToolRun show = run("edid show '" + file.string() + "'");
    ASSERT_EQ(show.exit_code, 0) << show.err;
    // The timing figures depend on each other: 1184 x 790 totals at 59.93 Hz make about 56,056,000
    // pixels a second, shown as 56.06 MHz. A change to the screen's timing has to update both
    // lines.
    for (const char* line :
         {"manufacturer: ZKR\n", "product: 77\n", "serial: 4242\n", "name: Screen A\n",
          "size: 40 cm x 30 cm\n", "preferred timing: 1024 x 768 at 59.93 Hz (totals 1184 x 790",
          "pixel clock: 56.06 MHz\n", "non-conformities: none\n"})
        EXPECT_NE(show.out.find(line), std::string::npos) << line << "\n" << show.out;
}

TEST_F(NyraTool, EdidBuildToAPipeAndTheUsbcScreen) {
    const ToolRun piped = run("edid build --screen usbc");  // stdout is a file here, not a terminal
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    // The usbc screen takes its timing, serial and product from screen A, so the expected image is
    // built from that screen's fields through the USB-C builder.
    const auto image =
        edid::build_usbc_edid(edid::simple_screen(edid::kScreenA), edid::kScreenA.serial,
                              static_cast<std::uint16_t>(edid::kScreenA.product_id));
    ASSERT_TRUE(image);
    EXPECT_EQ(piped.out, std::string(image->begin(), image->end()));
}

// The last byte of a 128-byte EDID block makes the block's bytes add up to 0 modulo 256. Flipping
// the lowest bit of byte 127 moves that sum by one, so the block is wrong while its other fields
// stay readable.
TEST_F(NyraTool, EdidShowListsNonConformities) {
    auto image = edid::build_test_screen_edid(edid::kScreenB);
    ASSERT_TRUE(image);
    (*image)[127] ^= 0x01;  // break the base block's checksum
    const auto file = dir_ / "bad.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image->data()), image->size());

    const ToolRun show = run("edid show '" + file.string() + "'");
    // A faulty EDID is a finding to print and not a failure of the command: the exit status stays
    // 0 and the name is still shown.
    EXPECT_EQ(show.exit_code, 0) << show.err;
    EXPECT_NE(show.out.find("name: Screen B\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("non-conformities:\n  block 0:"), std::string::npos) << show.out;
}

// A file that is not a small regular file is refused at once, naming it: a pipe would hold the
// tool forever and a device fill its memory. Each run is killed after a minute, so a tool that
// waits fails the test instead of hanging it.
TEST_F(NyraTool, FilesThatAreNotSmallRegularFilesAreRefusedAtOnce) {
    // The test never writes to this pipe, so a tool that opened it for an ordinary blocking read
    // would wait for a writer that does not come.
    const nyra_test_support::NamedPipe pipe(dir_ / "pipe.bin");
    ASSERT_TRUE(pipe.made());
    const auto zero = dir_ / "zero.bin";
    // The link has an ordinary name and leads to a device, so the refusal must follow from the
    // type of the target and not from the path.
    std::filesystem::create_symlink("/dev/zero", zero);
    const auto large = dir_ / "large.bin";
    std::ofstream(large).close();
    // 256 * 128 is 32768, the largest size accepted, so this file of 32769 bytes is the smallest
    // one that must be refused. resize_file sets the length without the test writing the content.
    std::filesystem::resize_file(large, 256 * 128 + 1);  // one byte more than 256 EDID blocks
    struct Case {
        std::string command;
        std::filesystem::path file;
        std::string message;
    };
    const Case cases[] = {
        {"edid show", pipe.path(), "cannot read " + pipe.path().string() + ": Not a regular file"},
        {"edid show", zero, "cannot read " + zero.string() + ": Not a regular file"},
        {"edid show", large,
         "cannot read " + large.string() + ": File is larger than 32768 bytes: it has 32769"},
        {"firmware inspect", pipe.path(),
         "cannot read " + pipe.path().string() + ": Not a regular file"},
        {"firmware inspect", zero, "cannot read " + zero.string() + ": Not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.file.string());
        // timeout passes on the tool's own exit status when the tool ends in time. A killed run
        // gives another status, so the check for 1 below also catches a tool that waited.
        const ToolRun r = run_raw("timeout -s KILL 60 '" + std::string(NYRA_TOOL_PATH) + "' " +
                                  c.command + " '" + c.file.string() + "'");
        EXPECT_EQ(r.exit_code, 1);
        // Compared in full: the refusal is the one line on standard error.
        EXPECT_EQ(r.err, "nyra-tool: " + c.message + "\n");
    }
}

// Covers the two layouts that inspect can read and a file that fits neither because its checksum
// is wrong.
TEST_F(NyraTool, FirmwareInspectOfBothFormsAndOfABrokenFile) {
    const std::string fixtures = std::string(NYRA_FIXTURE_DIR) + "/firmware/";
    const ToolRun container = run("firmware inspect '" + fixtures + "container-valid.fw'");
    ASSERT_EQ(container.exit_code, 0) << container.err;
    // The parts follow each other without a gap: 32 + 468 = 500, where the second part starts, and
    // 500 + 532 = 1032 is its end. The CRC is checked for its prefix alone, so its value is not
    // pinned here.
    for (const char* line : {"form: container\n", "version: 1.4.258 build 187 (1, 4, 258, 187)\n",
                             "first part: 468 bytes at offset 32\n",
                             "second part: 532 bytes at offset 500\n", "crc-32: 0x"})
        EXPECT_NE(container.out.find(line), std::string::npos) << line << "\n" << container.out;

    const ToolRun plain = run("firmware inspect '" + fixtures + "plain-valid.fw'");
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    // Here too the second part starts where the first ends: 256 + 300 = 556.
    for (const char* line : {"form: plain\n", "first part: 300 bytes at offset 256\n",
                             "second part: 320 bytes at offset 556\n"})
        EXPECT_NE(plain.out.find(line), std::string::npos) << line << "\n" << plain.out;

    const ToolRun bad = run("firmware inspect '" + fixtures + "container-bad-crc.fw'");
    EXPECT_EQ(bad.exit_code, 1);
    // The message names the form that was tried and the reason it was turned down.
    EXPECT_NE(bad.err.find("container: InvalidFileCrc"), std::string::npos) << bad.err;
}

// The same payload, 01 02 03, in both framings. In the USB-C sample the first byte is 3, the
// payload's length; in the DDC sample it is 6, the length of the whole frame. An ff stands on
// either side of the payload in both.
TEST_F(NyraTool, SlotDecodeOfBothFramings) {
    // The two zero bytes after the closing ff are not part of the payload and must not be
    // reported. The spaces between the digits are accepted as well.
    const ToolRun usbc = run("slot decode --usbc '03 ff 01 02 03 ff 00 00'");
    ASSERT_EQ(usbc.exit_code, 0) << usbc.err;
    EXPECT_EQ(usbc.out, "payload: 3 bytes\nhex: 01 02 03\n");

    const ToolRun ddc = run("slot decode --ddc 06ff010203ff");
    ASSERT_EQ(ddc.exit_code, 0) << ddc.err;
    EXPECT_EQ(ddc.out, "payload: 3 bytes\nhex: 01 02 03\n");

    // The second byte is fe where the opening ff belongs, so decoding fails. The digits themselves
    // are well formed, which makes this exit status 1 and not the 2 of a bad command line.
    const ToolRun broken = run("slot decode --usbc 03fe010203ff");
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_NE(broken.err.find("opening sentinel"), std::string::npos) << broken.err;
}

// Usage mistakes exit with 2, explain themselves on standard error and print nothing on standard
// output. A correct command line whose file cannot be read exits with 1 instead, which a script
// can tell apart.
TEST_F(NyraTool, BadCommandLinesExitWithAMessage) {
    struct Case {
        std::string args;
        std::string message;
    };
    // Several rows sit just outside a limit: product 70000 is above 65535, slot 9 is above 3,
    // '3ff' has an odd number of digits, and 0 seconds is not a positive time.
    const Case cases[] = {
        {"", "Usage: nyra-tool"},
        {"frobnicate now", "unknown command 'frobnicate'\n"},
        {"edid build", "--screen A|B|usbc is required"},
        {"edid build --screen C -o x", "--screen must be A, B or usbc, got 'C'"},
        {"edid build --screen A --serial ten -o x", "--serial needs a number"},
        {"edid build --screen A --product 70000 -o x", "--product needs a number 0..65535"},
        {"edid build --screen A --bogus", "unknown argument '--bogus'"},
        {"edid show", "give exactly one FILE"},
        {"slot decode 03ff", "--ddc or --usbc is required"},
        {"slot decode --usbc 3ff", "even number of hexadecimal digits"},
        {"events --for", "--for needs a number of seconds"},
        {"events --for soon", "--for needs a positive number of seconds, got 'soon'"},
        {"events --for -1", "--for needs a positive number of seconds, got '-1'"},
        {"events --for 0", "--for needs a positive number of seconds, got '0'"},
        {"events --follow", "unknown argument '--follow'"},
        {"--unit", "--unit needs a path or serial"},
        {"--unit a --unit b info", "--unit given twice"},
        {"--json edid show x", "--unit, --json and --trace go with the unit commands, not 'edid'"},
        {"--json reset", "--json: 'reset' writes no data"},
        {"led blink", "give one of on, flash or off, got 'blink'"},
        {"slot read 9", "the slot number is 0 to 3, got '9'"},
        {"--unit 10000 slot write 0 123", "HEX must be an even number of hexadecimal digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A script that captures standard output must not take a usage message for data.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }

    // The command line is right here and the file is missing, hence 1 and not 2.
    const ToolRun missing = run("edid show '" + (dir_ / "absent.bin").string() + "'");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;

    const ToolRun help = run("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("edid build --screen A|B|usbc"), std::string::npos);
    // '--help' after a command's name also gives help and exits with 0, although 'led' alone lacks
    // its argument.
    const ToolRun unit_help = run("led --help");
    EXPECT_EQ(unit_help.exit_code, 0);
    EXPECT_NE(unit_help.out.find("led on|flash|off"), std::string::npos);
}

// What the tool says, command line by command line: its version, a word it does not know with
// the command it most likely meant, and firmware files a unit cannot take, each named with the
// reason (on the emulated bench, so no hardware is needed). Nothing is written to a unit that
// refuses its file.
TEST_F(NyraTool, SpeaksPlainly) {
    const std::string fixtures = std::string(NYRA_FIXTURE_DIR) + "/firmware/";
    const std::string empty = (dir_ / "empty.fw").string();
    std::ofstream(empty).close();
    const std::string folder = (dir_ / "images").string();
    std::filesystem::create_directories(folder);
    const std::string bootloader = (dir_ / "bootloader.json").string();
    // NYRA_SIMULATOR also takes the path of a JSON file that describes a bench. This one has a
    // single USB-C unit that runs its bootloader, a state the update command must refuse.
    std::ofstream(bootloader) << R"({"usbc": [{"active_image": "bootloader"}]})";
    // Rows that expect exit status 2 end with this hint. Rows with status 1 do not, since there
    // the command line was understood.
    const std::string try_help = "\nTry 'nyra-tool --help'.\n";
    const std::string usbc_unit = "USB-C /dev/hidraw-sim0 (serial SIM-USBC-0001)";
    const std::string usbc_takes = "a USB-C unit takes a flash image of exactly 131072 bytes";
    const std::string ddc_takes = "a DDC unit takes a firmware file (a container or a plain file)";

    struct Case {
        std::string bench;  // NYRA_SIMULATOR, empty: unset
        std::string args;
        int exit_code;
        std::string out;
        std::string err;
    };
    // The same fixture appears under more than one bench because the reason depends on the unit.
    // The file of 1032 bytes with a bad CRC has the wrong length for a USB-C unit, while for a DDC
    // unit it is neither a valid container nor a valid plain file.
    const Case cases[] = {
        {"", "--version", 0, "nyra-tool 0.21.8\n", ""},
        {"", "detcet", 2, "",
         "nyra-tool: unknown command 'detcet' (did you mean 'detect'?)" + try_help},
        {"", "dispaly enable", 2, "",
         "nyra-tool: unknown command 'dispaly' (did you mean 'display'?)" + try_help},
        {"", "diag", 2, "",
         "nyra-tool: unknown command 'diag' (did you mean 'diagnostics'?)" + try_help},
        {"", "firmware inpsect x.fw", 2, "",
         "nyra-tool: unknown command 'firmware inpsect' (did you mean 'firmware inspect'?)" +
             try_help},
        {"", "outbox lsit", 2, "",
         "nyra-tool: unknown command 'outbox lsit' (did you mean 'outbox list'?)" + try_help},
        {"", "firmware", 2, "",
         "nyra-tool: 'firmware' needs a command: update or inspect" + try_help},
        {"", "--jsno info", 2, "",
         "nyra-tool: unknown option '--jsno' (did you mean '--json'?)" + try_help},
        {"", "frobnicate", 2, "", "nyra-tool: unknown command 'frobnicate'" + try_help},
        // Files no unit takes, whatever the unit.
        {"", "firmware inspect " + empty, 1, "",
         "nyra-tool: " + empty + " is empty: neither a firmware file nor a USB-C flash image\n"},
        {"", "firmware inspect " + folder, 1, "",
         "nyra-tool: cannot read " + folder + ": Is a folder, not a file\n"},
        {"usbc", "firmware update " + folder, 1, "",
         "nyra-tool: cannot read " + folder + ": Is a folder, not a file\n"},
        // A USB-C unit.
        {"usbc", "firmware update " + empty, 1, "",
         "nyra-tool: " + empty + " is empty; " + usbc_takes + "\n"},
        {"usbc", "firmware update " + fixtures + "container-bad-crc.fw", 1, "",
         "nyra-tool: " + fixtures +
             "container-bad-crc.fw has 1032 bytes; a USB-C image has "
             "exactly 131072, the unit's flash\n"},
        {"usbc", "firmware update " + fixtures + "ddc-update.fw", 1, "",
         "nyra-tool: " + fixtures +
             "ddc-update.fw is a DDC firmware file (plain, version 2.5.3 "
             "build 40000); " +
             usbc_takes + "\n"},
        {bootloader, "firmware update " + fixtures + "usbc-update.fw", 1, "",
         "nyra-tool: " + usbc_unit +
             " runs Bootloader: an update writes the image the unit does "
             "not run, so the unit must run image 1 or image 2\n"},
        // A DDC unit.
        {"hdmi", "firmware update " + empty, 1, "",
         "nyra-tool: " + empty + " is empty; " + ddc_takes + "\n"},
        {"hdmi", "firmware update " + fixtures + "usbc-update.fw", 1, "",
         "nyra-tool: " + fixtures + "usbc-update.fw is a USB-C flash image (131072 bytes); " +
             ddc_takes + "\n"},
        {"hdmi", "firmware update " + fixtures + "container-bad-crc.fw", 1, "",
         "nyra-tool: " + fixtures +
             "container-bad-crc.fw is not a firmware file (container: "
             "InvalidFileCrc, plain: InvalidFileLength); " +
             ddc_takes + "\n"},
        {"hdmi", "firmware update " + fixtures + "ddc-update-short.fw", 1, "",
         "nyra-tool: " + fixtures +
             "ddc-update-short.fw is too short for DDC serial 10000: its "
             "parts hold 61312 bytes, and image 2 (flash pages 512 to 990) needs 61376\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.bench.empty() ? "" : "NYRA_SIMULATOR=" + c.bench + " ") + c.args);
        // env first removes the variables that the developer's shell may have set and then applies
        // the assignments, so NYRA_SIMULATOR can be both unset and set in one command.
        // XDG_CONFIG_HOME points to the scratch folder to keep the user's own settings out of the
        // result.
        const std::string env =
            "env -u NYRA_SIMULATOR -u NYRA_SIM_STATE -u NYRA_LOG "
            "-u NYRA_USB_VENDOR_ID XDG_CONFIG_HOME='" +
            dir_.string() + "' NYRA_SIM_CLOCK=virtual " +
            (c.bench.empty() ? "" : "NYRA_SIMULATOR='" + c.bench + "' ");
        const ToolRun r = run_raw(env + "'" + NYRA_TOOL_PATH + "' " + c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        // Both streams are compared in full, so an extra warning on standard error fails the row
        // as surely as a changed message does.
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// `firmware inspect` knows a USB-C flash image when it sees one, and reads its meta rows.
TEST_F(NyraTool, FirmwareInspectRecognisesAUsbcFlashImage) {
    const std::string file = std::string(NYRA_FIXTURE_DIR) + "/firmware/usbc-update.fw";
    const ToolRun r = run("firmware inspect '" + file + "'");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The size is 1024 rows of 128 bytes, that is 131072. The meta rows are the last two, 1023 for
    // image 1 and 1022 for image 2, beyond row 1016 where image 2 ends. The comparison stops at
    // '0x', so the checksum's digits are left open.
    EXPECT_TRUE(
        r.out.starts_with("form: USB-C flash image\n"
                          "size: 131072 bytes (1024 rows of 128 bytes)\n"
                          "image 1: rows 48 to 509, meta row 1023: version 2.5.3 build "
                          "40000\n"
                          "image 2: rows 512 to 1016, meta row 1022: version 2.5.3 build "
                          "40000\n"
                          "crc-32: 0x"))
        << r.out;

    // Erased meta rows name no version.
    const auto blank = dir_ / "blank.fw";
    // The file has the exact size of a flash image and holds nothing but ff bytes. It is therefore
    // still recognised by its length, and just the versions are missing.
    std::ofstream(blank, std::ios::binary) << std::string(131072, '\xff');
    const ToolRun erased = run("firmware inspect '" + blank.string() + "'");
    EXPECT_EQ(erased.exit_code, 0) << erased.err;
    EXPECT_NE(erased.out.find("meta row 1023: no version (the row is blank or fails its check "
                              "byte)\n"),
              std::string::npos)
        << erased.out;
}

// `--json` goes before the command's name or after it wherever the command prints data.
TEST_F(NyraTool, JsonBeforeProfile) {
    // A state file left in the environment could change what the bench shows, and NYRA_LOG would
    // add log lines to standard error, so both are removed.
    const std::string env = "env -u NYRA_SIM_STATE -u NYRA_LOG NYRA_SIMULATOR=hdmi ";
    const ToolRun before = run_raw(env + "'" + NYRA_TOOL_PATH + "' --json profile");
    const ToolRun after = run_raw(env + "'" + NYRA_TOOL_PATH + "' profile --json");
    EXPECT_EQ(before.exit_code, 0) << before.err;
    // Checks the beginning of the output, so a notice printed before the JSON would fail here.
    EXPECT_TRUE(before.out.starts_with("{\n  \"os\": {")) << before.out;
    EXPECT_NE(before.out.find("\"monitors\": ["), std::string::npos) << before.out;
    EXPECT_EQ(after.exit_code, 0) << after.err;
    EXPECT_TRUE(after.out.starts_with("{\n  \"os\": {")) << after.out;
}

TEST_F(NyraTool, EdidBuildRefusesToWriteBytesToATerminal) {
    // script(1) gives the tool a pseudo-terminal as standard output.
    if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "no /usr/bin/script";
    // With -e, script returns the exit status of the command it ran, so the tool's 2 arrives here.
    // The typescript itself goes to /dev/null.
    const ToolRun r = run_raw(std::string("/usr/bin/script -qec \"'") + NYRA_TOOL_PATH +
                              "' edid build --screen A\" /dev/null");
    EXPECT_EQ(r.exit_code, 2);
    // The message is looked for in standard output because the tool's standard error is the
    // pseudo-terminal too, and script copies all that appears there to its own output.
    EXPECT_NE(r.out.find("refusing to write binary EDID bytes to a terminal"), std::string::npos)
        << r.out;
}

}  // namespace

namespace {

// The environment alone chooses the bench: hdmi has one monitor, usbc has none, and a bench file
// that does not exist is an error that names the variable.
TEST_F(NyraTool, MonitorsListsTheEmulatedBenchSelectedByTheEnvironment) {
    const std::string tool = std::string("'") + NYRA_TOOL_PATH + "' monitors";
    const auto hdmi = run_raw("NYRA_SIMULATOR=hdmi " + tool);
    EXPECT_EQ(hdmi.exit_code, 0) << hdmi.err;
    EXPECT_NE(hdmi.out.find("0. Nyra Zero"), std::string::npos) << hdmi.out;
    EXPECT_NE(hdmi.out.find("vendor: ZKR"), std::string::npos) << hdmi.out;
    EXPECT_NE(hdmi.out.find("DDC/CI: yes"), std::string::npos) << hdmi.out;

    // Both places for '--json' must give the same list.
    for (const std::string& json :
         {tool + " --json", std::string("'") + NYRA_TOOL_PATH + "' --json monitors"}) {
        const auto listed = run_raw("NYRA_SIMULATOR=hdmi " + json);
        EXPECT_EQ(listed.exit_code, 0) << listed.err;
        // Pins the start of the JSON, its indentation and the order of the first keys included,
        // since other programs may read it.
        EXPECT_TRUE(
            listed.out.starts_with("[\n  {\n    \"index\": 0,\n    \"name\": \"Nyra Zero\","))
            << listed.out;
        EXPECT_NE(listed.out.find("\"vendor\": \"ZKR\""), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("\"ddc_ci\": true"), std::string::npos) << listed.out;
    }

    // An empty list is a normal answer: exit status 0 and a sentence saying so.
    const auto usbc = run_raw("NYRA_SIMULATOR=usbc " + tool);
    EXPECT_EQ(usbc.exit_code, 0) << usbc.err;
    EXPECT_NE(usbc.out.find("no monitors"), std::string::npos) << usbc.out;

    const auto bad = run_raw("NYRA_SIMULATOR=/nonexistent.json " + tool);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("NYRA_SIMULATOR"), std::string::npos) << bad.err;
}

// Without an X display and with a bounded run: the events command exits 0 on its own, says what
// it watches and complains about what it cannot.
TEST_F(NyraTool, EventsRunsForTheGivenTime) {
    // Half a second is a valid limit, so '--for' accepts fractions.
    const std::string tool = std::string("'") + NYRA_TOOL_PATH + "' events --for 0.5";
    const auto bench = run_raw("NYRA_SIMULATOR=hdmi " + tool);
    EXPECT_EQ(bench.exit_code, 0) << bench.err;
    // The whole output is the announcement, so a bench on which nothing happens must print no
    // event.
    EXPECT_EQ(bench.out,
              "Listening for display events on the emulated bench (hdmi); Ctrl-C ends.\n");

    // Without DISPLAY the command still runs and exits with 0. The missing X display is reported
    // on standard error, apart from the events.
    const auto host = run_raw("env -u NYRA_SIMULATOR -u DISPLAY " + tool);
    EXPECT_EQ(host.exit_code, 0) << host.err;
    EXPECT_EQ(host.out, "Listening for display events on the real host; Ctrl-C ends.\n");
    EXPECT_NE(host.err.find("No X display"), std::string::npos) << host.err;

    const auto bad = run_raw("NYRA_SIMULATOR=bogus " + tool);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("NYRA_SIMULATOR=bogus"), std::string::npos) << bad.err;
    // The bench is checked before the announcement, so a wrong name leaves standard output empty.
    EXPECT_TRUE(bad.out.empty()) << bad.out;
}

// nyra-tool events running with its standard output on a pipe.
class EventsRun {
  public:
    // Starts the tool with exactly the environment in `env`; nothing is inherited, so a test names
    // each variable it needs. Both vectors are taken by value because argv and envp point into
    // their strings, which must stay alive and unchanged until posix_spawn returns. If the pipe or
    // the start fails, started() is false.
    EventsRun(std::vector<std::string> env, std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in the child in the order they are added, so the pipe must become
        // standard output before its original descriptors are closed below.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // Standard error is discarded, so line() sees standard output alone.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        // By convention the first argument is the program itself. The caller's arguments follow
        // the command's name.
        args.insert(args.begin(), {NYRA_TOOL_PATH, "events"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // Both arrays must end with a null pointer, which is how the child finds their end.
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, NYRA_TOOL_PATH, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent has closed its copy of the write end by now. If it stayed open, read() would
        // never report the end of the output and line() would block after the tool had ended.
        fd_ = out[0];
    }
    ~EventsRun() {
        // Reached with a live child when an ASSERT leaves the test early. SIGKILL cannot be
        // ignored, so the waitpid after it returns and leaves no zombie. After wait() the pid is
        // -1 and this is skipped.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would kill and reap the same process, and close the same descriptor, a second time.
    EventsRun(const EventsRun&) = delete;
    EventsRun& operator=(const EventsRun&) = delete;

    bool started() const { return pid_ > 0; }
    // The next line of output without its newline; none at the end of the output.
    std::optional<std::string> line() {
        // Reads until the buffer holds a newline, blocking while the tool is silent. One read may
        // bring half a line or several lines, so what follows the newline stays in buffer_ for the
        // next call.
        while (buffer_.find('\n') == std::string::npos) {
            char chunk[256];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            // Zero is the end of the output and a negative value an error. Both end the lines, and
            // text that lacks its newline is not returned.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        const auto end = buffer_.find('\n');
        std::string text = buffer_.substr(0, end);
        // Removes the newline together with the line, so the next call starts at the first
        // character after it.
        buffer_.erase(0, end + 1);
        return text;
    }
    // Needs a started child and must come before wait(), which sets the pid to -1; to kill() that
    // value stands for a whole set of processes and not for one.
    void signal(int sig) const { ::kill(pid_, sig); }
    // The wait status once the tool has ended.
    int wait() {
        int status = 0;
        // On failure the status becomes -1, which is neither 0 nor a normal exit, so the callers'
        // checks fail.
        if (::waitpid(pid_, &status, 0) != pid_) status = -1;
        // The process has been reaped and its number may be used again, so the destructor must not
        // signal it.
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

// Started without a time limit, the events command ends cleanly on SIGINT and on SIGTERM once it
// has announced itself.
TEST_F(NyraTool, EventsEndsCleanlyOnInterrupt) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        // A new process for each signal, since the first one has ended by the time the second
        // signal is tried.
        EventsRun events({"NYRA_SIMULATOR=usbc"}, {});
        ASSERT_TRUE(events.started());
        // Waits for the announcement before sending the signal. A signal that arrived before the
        // tool was ready to handle it would end the process by default, and WIFEXITED would be
        // false.
        const auto header = events.line();
        ASSERT_TRUE(header.has_value());
        EXPECT_TRUE(header->starts_with("Listening for display events")) << *header;
        events.signal(sig);
        const int status = events.wait();
        // Tells a tool that handled the signal and returned from one that the signal killed.
        EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// On a private X server, a change of the screen's layout shows up as a line, and the lookup a
// second after it as another.
TEST(NyraToolEvents, PrintsTheChangesOfAnXDisplay) {
    // Starts a server of its own, so the layout of the developer's screen is never touched. It is
    // declared before `events`, so it is destroyed after it and the tool does not lose its display
    // while it runs.
    auto server = orvik_monitor::test_support::XServer::start_xvfb(NYRA_TOOL_XVFB);
    if (!server) GTEST_SKIP() << "no X server: " << server.error();
    // The ten seconds are an upper bound: should the expected event not come, the tool ends by
    // itself, line() returns nothing and the loop below stops.
    EventsRun events({"DISPLAY=" + server->display()}, {"--for", "10"});
    ASSERT_TRUE(events.started());
    const auto header = events.line();
    // The announcement is read before the layout is changed, so the change falls into the time in
    // which the tool says it is listening.
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(*header, "Listening for display events on the real host; Ctrl-C ends.");

    auto backend = orvik_monitor::make_xrandr_backend(server->display());
    ASSERT_TRUE(backend.has_value()) << to_string(backend.error());
    const auto layout = (*backend)->read_layout();
    ASSERT_TRUE(layout.has_value()) << layout.error();
    // front() on an empty layout is undefined, so the test stops here if the server reports no
    // output.
    ASSERT_FALSE(layout->empty());
    // Takes the name of an output the server really has and asks for 800 x 600, which gives the
    // tool a change to report.
    const orvik_monitor::Placement smaller{layout->front().name, true, 0, 0, 800, 600};
    ASSERT_TRUE((*backend)->apply_layout({&smaller, 1}, 0).has_value());

    // "YYYY-MM-DD HH:MM:SS.mmm Event"
    const std::regex kLine(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (\w+))");
    std::vector<std::string> seen;
    while (auto line = events.line()) {
        std::smatch m;
        // Each line up to the lookup must have a full timestamp and a single word as its event.
        // The word is the first capture group.
        ASSERT_TRUE(std::regex_match(*line, m, kLine)) << *line;
        seen.push_back(m[1].str());
        // This is the last event the test waits for. Without the break the loop would go on until
        // the ten seconds are over.
        if (seen.back() == "DisplayConfigurationLookup") break;
    }
    // Guards front() and back(), which need at least one element.
    ASSERT_FALSE(seen.empty());
    // Just the first and the last event are fixed, because one layout change may be reported by
    // more than one line.
    EXPECT_EQ(seen.front(), "MonitorConfigurationChanged");
    EXPECT_EQ(seen.back(), "DisplayConfigurationLookup");
    // Ends the rest of the ten seconds early. A wait status of 0 means a normal exit with code 0.
    events.signal(SIGTERM);
    EXPECT_EQ(events.wait(), 0);
}

// The unit commands as a process: the bench NYRA_SIMULATOR selects, the USB-C vendor ID from the
// service settings file in the user's config folder (or its environment override).
TEST_F(NyraTool, UnitCommandsOnTheEmulatedBench) {
    const std::string tool = std::string("'") + NYRA_TOOL_PATH + "'";
    // The removed variables would otherwise reach the tool from the developer's shell. The scratch
    // folder as XDG_CONFIG_HOME holds no settings file yet, so the first commands run with the
    // default vendor ID.
    const std::string env = "env -u NYRA_USB_VENDOR_ID -u NYRA_SIM_STATE XDG_CONFIG_HOME='" +
                            dir_.string() + "' NYRA_SIMULATOR=usbc ";

    const auto detect = run_raw(env + tool + " detect");
    EXPECT_EQ(detect.exit_code, 0) << detect.err;
    EXPECT_EQ(detect.out,
              "USB-C  /dev/hidraw-sim0  serial SIM-USBC-0001  2e8a:0003 Marovane Nyra USB-C\n");

    // The unit is selected by the serial that 'detect' printed above.
    const auto info = run_raw(env + tool + " --unit SIM-USBC-0001 --json info");
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("\"running_version\": {"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"text\": \"1.4.0 (12) 0\""), std::string::npos) << info.out;

    const auto led = run_raw(env + tool + " led flash");
    EXPECT_EQ(led.exit_code, 0) << led.err;
    EXPECT_EQ(led.out, "USB-C /dev/hidraw-sim0 (serial SIM-USBC-0001): LED flash\n");

    // The assignment comes after the -u options in the same env command, so it takes effect. The
    // emulated unit has vendor 2e8a, so none matches 0x1234, and 'info', which needs a unit, exits
    // with 1.
    const auto other_vendor = run_raw(env + "NYRA_USB_VENDOR_ID=0x1234 " + tool + " info");
    EXPECT_EQ(other_vendor.exit_code, 1);
    EXPECT_NE(other_vendor.err.find("no unit found on the emulated bench (usbc)"),
              std::string::npos)
        << other_vendor.err;

    // The settings file names another vendor: the unit is not one of ours.
    const auto folder = dir_ / "Marovane" / "Integrity";
    std::filesystem::create_directories(folder);
    // 4660 is 0x1234 in decimal, the same foreign vendor as in the override above, now taken from
    // the file.
    std::ofstream(folder / "settings.json") << R"({"usb_vendor_id": 4660})";
    std::filesystem::permissions(folder / "settings.json", std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write);
    const auto from_file = run_raw(env + tool + " detect");
    // Finding nothing is a valid answer for 'detect', so it exits with 0 where 'info' exited with
    // 1.
    EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
    EXPECT_EQ(from_file.out, "no units found on the emulated bench (usbc)\n");

    // Opening the file again empties it first. Settings that cannot be read must stop the command,
    // not let it go on with the default vendor ID.
    std::ofstream(folder / "settings.json") << "not json";
    const auto broken = run_raw(env + tool + " detect");
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_NE(broken.err.find("cannot read the service settings"), std::string::npos) << broken.err;
}

// NYRA_LOG: unset, the tool writes no log; set, it writes the levels asked for into its own log
// file in the station's log folder; malformed, it says so once and runs the command anyway.
TEST_F(NyraTool, NyraLogChoosesTheToolsLog) {
    const std::string tool = std::string("'") + NYRA_TOOL_PATH + "'";
    const auto log_file = dir_ / "data" / "marovane" / "nyra-integrity" / "nyra-tool_rCURRENT.log";
    struct Case {
        const char* value;  // null: unset
        bool log_written;
        const char* complaint;
    };
    // Three cases: no variable, a valid level, and a level that does not exist. The last one must
    // behave like the first apart from its one line of complaint.
    for (const Case c : {Case{nullptr, false, ""}, Case{"nyra=trace", true, ""},
                         Case{"nyra=chatty", false,
                              "nyra-tool: ignoring NYRA_LOG=\"nyra=chatty\": unknown level "
                              "\"chatty\" for module nyra\n"}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Removes the log of the case before, so the check for the file speaks of this run alone.
        // A folder that does not exist yet is no error here.
        std::filesystem::remove_all(dir_ / "data");
        const std::string env = std::string("env -u NYRA_LOG -u NYRA_SIM_STATE XDG_DATA_HOME='") +
                                (dir_ / "data").string() + "' XDG_CONFIG_HOME='" + dir_.string() +
                                "' NYRA_SIMULATOR=hdmi " +
                                (c.value ? std::string("NYRA_LOG='") + c.value + "' " : "");
        // Whatever the variable holds, the command itself must succeed and print its data.
        const auto info = run_raw(env + tool + " info");
        EXPECT_EQ(info.exit_code, 0) << info.err;
        EXPECT_NE(info.out.find("type: HDMI\n"), std::string::npos) << info.out;
        // Also checks the absence: without a valid NYRA_LOG no log file may appear.
        EXPECT_EQ(std::filesystem::exists(log_file), c.log_written);
        if (c.log_written) {
            const std::string log = slurp(log_file);
            // The protocol's own trace lines, which the described levels never write.
            EXPECT_NE(log.find("get_vcp_api_multi_packet"), std::string::npos) << log;
            EXPECT_NE(log.find("Parsing firmware bytes: "), std::string::npos) << log;
            // The same lines go to standard error as a copy, while standard output keeps the
            // command's own data.
            EXPECT_NE(info.err.find("get_vcp_api_multi_packet"), std::string::npos);
            // Standard error is a file here: no escape codes in it.
            EXPECT_EQ(info.err.find('\x1b'), std::string::npos) << info.err;
            EXPECT_NE(info.err.find("][TRACE] "), std::string::npos) << info.err;
        } else {
            // Compared in full, so with the variable unset standard error must be empty, and with
            // a bad level it holds the complaint once.
            EXPECT_EQ(info.err, c.complaint);
        }
    }
}

// The log's copy on standard error colours its levels on a terminal only: the same command in
// the same terminal, once with standard error on the terminal and once through a pipe.
TEST_F(NyraTool, TheLogCopyIsColouredOnlyOnATerminal) {
    // script(1) gives the command a pseudo-terminal and copies what it shows to its own output.
    if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "no /usr/bin/script";
    // The command contains single quotes only, because the calls below wrap it in double quotes
    // for script.
    const std::string command = std::string("env -u NYRA_SIM_STATE XDG_DATA_HOME='") +
                                (dir_ / "data").string() + "' XDG_CONFIG_HOME='" + dir_.string() +
                                "' NYRA_SIMULATOR=hdmi NYRA_LOG=nyra=debug '" + NYRA_TOOL_PATH +
                                "' info";
    const ToolRun terminal = run_raw("/usr/bin/script -qec \"" + command + "\" /dev/null");
    EXPECT_EQ(terminal.exit_code, 0) << terminal.out;
    // The level stands between the escape code that sets the colour and the one that resets it,
    // and the brackets stay outside both.
    EXPECT_NE(terminal.out.find("][\x1b[38;5;5mDEBUG\x1b[0m] "), std::string::npos) << terminal.out;

    // The redirection and the pipe are inside the quotes, so they run within the pseudo-terminal:
    // the tool's standard error is a pipe, although its output still ends up on a terminal through
    // cat.
    const ToolRun piped = run_raw("/usr/bin/script -qec \"" + command + " 2>&1 | cat\" /dev/null");
    EXPECT_EQ(piped.exit_code, 0) << piped.out;
    EXPECT_NE(piped.out.find("][DEBUG] "), std::string::npos) << piped.out;
    // No escape character at all may appear, neither a colour nor a reset.
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;
}

// The bench on the virtual clock (NYRA_SIM_CLOCK=virtual): a DDC firmware update, whose packet
// pacing alone asks for minutes of waiting, runs through the tool in seconds and still ends as
// on the real clock. The real host ignores the variable and says so.
TEST_F(NyraTool, ADdcFirmwareUpdateOnTheVirtualClockTakesSeconds) {
    const std::string tool = std::string("'") + NYRA_TOOL_PATH + "'";
    const std::string env =
        "env -u NYRA_USB_VENDOR_ID -u NYRA_SIM_STATE -u NYRA_LOG "
        "XDG_CONFIG_HOME='" +
        dir_.string() + "' NYRA_SIMULATOR=hdmi NYRA_SIM_CLOCK=virtual ";
    const std::string file = std::string(NYRA_FIXTURE_DIR) + "/firmware/ddc-update.fw";

    // steady_clock is not moved by changes to the system time, so the difference is real elapsed
    // time, the start of the process included.
    const auto started = std::chrono::steady_clock::now();
    const auto update = run_raw(env + tool + " firmware update '" + file + "'");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_NE(update.out.find("ddc-update.fw written to image 2; 'nyra-tool reset' starts it"),
              std::string::npos)
        << update.out;
    const double seconds = std::chrono::duration<double>(took).count();
    // Prints the measured time on success too, so a slow drift shows in the test's output before
    // the limit is reached.
    std::printf("[ measure  ] DDC firmware update through nyra-tool on the virtual clock: %.2f s\n",
                seconds);
    // The update's own waits on the real clock add up to about 450 s.
    EXPECT_LT(seconds, 150.0) << "the bench's waits were not skipped";

    // Removes the bench and both display variables to run on the real host. What 'detect' finds
    // there depends on the machine, so just the warning is checked.
    const auto host = run_raw(
        "env -u NYRA_SIMULATOR -u DISPLAY -u WAYLAND_DISPLAY "
        "NYRA_SIM_CLOCK=virtual XDG_CONFIG_HOME='" +
        dir_.string() + "' " + tool + " detect");
    EXPECT_NE(host.err.find("nyra-tool: ignoring NYRA_SIM_CLOCK=virtual: the real host always "
                            "runs on the real clock\n"),
              std::string::npos)
        << host.err;

    // `env` already sets the clock to virtual. Of two assignments to one variable the later one
    // counts, so the tool sees 'fast' and must refuse it with status 1.
    const auto bad = run_raw(env + "NYRA_SIM_CLOCK=fast " + tool + " detect");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("NYRA_SIM_CLOCK=fast"), std::string::npos) << bad.err;
}

}  // namespace
