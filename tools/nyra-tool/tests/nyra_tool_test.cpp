// Runs the built nyra-tool binary and checks what it writes and how it exits.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edid/builder.hpp"

namespace {

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

class NyraTool : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nyra-tool-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Runs the tool with `args` (already shell-quoted), stdout and stderr into files.
    ToolRun run(const std::string& args) const {
        return run_raw(std::string("'") + NYRA_TOOL_PATH + "' " + args);
    }

    ToolRun run_raw(const std::string& command) const {
        const auto out = dir_ / "stdout";
        const auto err = dir_ / "stderr";
        const std::string cmd =
            command + " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
        const int status = std::system(cmd.c_str());
        ToolRun r;
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    std::filesystem::path dir_;
};

TEST_F(NyraTool, EdidBuildWrites256BytesThatShowReadsBack) {
    const auto file = dir_ / "a.bin";
    const ToolRun build =
        run("edid build --screen A --serial 4242 --product 77 -o '" + file.string() + "'");
    ASSERT_EQ(build.exit_code, 0) << build.err;
    const std::string bytes = slurp(file);
    ASSERT_EQ(bytes.size(), 256u);

    edid::TestScreen expected = edid::kScreenA;
    expected.serial = 4242;
    expected.product_id = 77;
    const auto image = edid::build_test_screen_edid(expected);
    ASSERT_TRUE(image);
    EXPECT_EQ(bytes, std::string(image->begin(), image->end()));

    const ToolRun show = run("edid show '" + file.string() + "'");
    ASSERT_EQ(show.exit_code, 0) << show.err;
    for (const char* line :
         {"manufacturer: ZKR\n", "product: 77\n", "serial: 4242\n", "name: Screen A\n",
          "size: 40 cm x 30 cm\n", "preferred timing: 1024 x 768 at 59.93 Hz (totals 1184 x 790",
          "pixel clock: 56.06 MHz\n", "non-conformities: none\n"})
        EXPECT_NE(show.out.find(line), std::string::npos) << line << "\n" << show.out;
}

TEST_F(NyraTool, EdidBuildToAPipeAndTheUsbcScreen) {
    const ToolRun piped = run("edid build --screen usbc");  // stdout is a file here, not a terminal
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    const auto image =
        edid::build_usbc_edid(edid::simple_screen(edid::kScreenA), edid::kScreenA.serial,
                              static_cast<std::uint16_t>(edid::kScreenA.product_id));
    ASSERT_TRUE(image);
    EXPECT_EQ(piped.out, std::string(image->begin(), image->end()));
}

TEST_F(NyraTool, EdidShowListsNonConformities) {
    auto image = edid::build_test_screen_edid(edid::kScreenB);
    ASSERT_TRUE(image);
    (*image)[127] ^= 0x01;  // break the base block's checksum
    const auto file = dir_ / "bad.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image->data()), image->size());

    const ToolRun show = run("edid show '" + file.string() + "'");
    EXPECT_EQ(show.exit_code, 0) << show.err;
    EXPECT_NE(show.out.find("name: Screen B\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("non-conformities:\n  block 0:"), std::string::npos) << show.out;
}

TEST_F(NyraTool, FirmwareInspectOfBothFormsAndOfABrokenFile) {
    const std::string fixtures = std::string(NYRA_FIXTURE_DIR) + "/firmware/";
    const ToolRun container = run("firmware inspect '" + fixtures + "container-valid.fw'");
    ASSERT_EQ(container.exit_code, 0) << container.err;
    for (const char* line : {"form: container\n", "version: 1.4.258 build 187 (1, 4, 258, 187)\n",
                             "first part: 468 bytes at offset 32\n",
                             "second part: 532 bytes at offset 500\n", "crc-32: 0x"})
        EXPECT_NE(container.out.find(line), std::string::npos) << line << "\n" << container.out;

    const ToolRun plain = run("firmware inspect '" + fixtures + "plain-valid.fw'");
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    for (const char* line : {"form: plain\n", "first part: 300 bytes at offset 256\n",
                             "second part: 320 bytes at offset 556\n"})
        EXPECT_NE(plain.out.find(line), std::string::npos) << line << "\n" << plain.out;

    const ToolRun bad = run("firmware inspect '" + fixtures + "container-bad-crc.fw'");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("container: InvalidFileCrc"), std::string::npos) << bad.err;
}

TEST_F(NyraTool, SlotDecodeOfBothFramings) {
    const ToolRun usbc = run("slot decode --usbc '03 ff 01 02 03 ff 00 00'");
    ASSERT_EQ(usbc.exit_code, 0) << usbc.err;
    EXPECT_EQ(usbc.out, "payload: 3 bytes\nhex: 01 02 03\n");

    const ToolRun ddc = run("slot decode --ddc 06ff010203ff");
    ASSERT_EQ(ddc.exit_code, 0) << ddc.err;
    EXPECT_EQ(ddc.out, "payload: 3 bytes\nhex: 01 02 03\n");

    const ToolRun broken = run("slot decode --usbc 03fe010203ff");
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_NE(broken.err.find("opening sentinel"), std::string::npos) << broken.err;
}

TEST_F(NyraTool, BadCommandLinesExitWithAMessage) {
    struct Case {
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {"", "Usage: nyra-tool"},
        {"frobnicate now", "unknown command 'frobnicate now'"},
        {"edid build", "--screen A|B|usbc is required"},
        {"edid build --screen C -o x", "--screen must be A, B or usbc, got 'C'"},
        {"edid build --screen A --serial ten -o x", "--serial needs a number"},
        {"edid build --screen A --product 70000 -o x", "--product needs a number 0..65535"},
        {"edid build --screen A --bogus", "unknown argument '--bogus'"},
        {"edid show", "give exactly one FILE"},
        {"slot decode 03ff", "--ddc or --usbc is required"},
        {"slot decode --usbc 3ff", "even number of hexadecimal digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }

    const ToolRun missing = run("edid show '" + (dir_ / "absent.bin").string() + "'");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;

    const ToolRun help = run("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("edid build --screen A|B|usbc"), std::string::npos);
}

TEST_F(NyraTool, EdidBuildRefusesToWriteBytesToATerminal) {
    // script(1) gives the tool a pseudo-terminal as standard output.
    if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "no /usr/bin/script";
    const ToolRun r = run_raw(std::string("/usr/bin/script -qec \"'") + NYRA_TOOL_PATH +
                              "' edid build --screen A\" /dev/null");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.out.find("refusing to write binary EDID bytes to a terminal"), std::string::npos)
        << r.out;
}

}  // namespace

namespace {

TEST_F(NyraTool, MonitorsListsTheEmulatedBenchSelectedByTheEnvironment) {
    const std::string tool = std::string("'") + NYRA_TOOL_PATH + "' monitors";
    const auto hdmi = run_raw("NYRA_SIMULATOR=hdmi " + tool);
    EXPECT_EQ(hdmi.exit_code, 0) << hdmi.err;
    EXPECT_NE(hdmi.out.find("0. Nyra Zero"), std::string::npos) << hdmi.out;
    EXPECT_NE(hdmi.out.find("vendor: ZKR"), std::string::npos) << hdmi.out;
    EXPECT_NE(hdmi.out.find("DDC/CI: yes"), std::string::npos) << hdmi.out;

    const auto usbc = run_raw("NYRA_SIMULATOR=usbc " + tool);
    EXPECT_EQ(usbc.exit_code, 0) << usbc.err;
    EXPECT_NE(usbc.out.find("no monitors"), std::string::npos) << usbc.out;

    const auto bad = run_raw("NYRA_SIMULATOR=/nonexistent.json " + tool);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("NYRA_SIMULATOR"), std::string::npos) << bad.err;
}

}  // namespace
