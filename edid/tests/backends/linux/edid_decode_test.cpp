// Checks the built EDIDs with edid-decode, an independent decoder and conformity checker.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "edid/builder.hpp"

using namespace edid;

namespace {

namespace fs = std::filesystem;

// The fixed image sets byte 24 to "preferred timing is native" only: the sRGB bit stays clear
// although the chromaticity is sRGB's. edid-decode reports exactly that; any other failure is
// ours.
constexpr std::string_view kAcceptedFailure =
    "Basic Display Parameters & Features: The chromaticities match sRGB, but sRGB is not "
    "signaled.";

// status holds what pclose returns, a wait status and not a plain exit code. It stays -1 if popen
// fails, which is also what pclose returns on error, so one comparison with -1 covers both.
struct DecodeRun {
    std::string output;
    int status = -1;
};

DecodeRun run_edid_decode(const fs::path& file) {
    DecodeRun run;
    // The quotes keep a path with spaces together in the shell. popen captures standard output
    // only, hence 2>&1 to get the error messages as well.
    const std::string command =
        std::string(EDID_DECODE_PATH) + " --check '" + file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    // Reads until end of file before pclose, since closing the pipe early could cut the decoder
    // off while it is still writing. The buffer is not null-terminated, so the count n goes along.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), n);
    run.status = pclose(pipe);
    return run;
}

// The messages listed under "Failures:" (indented lines; the block headings are not).
std::vector<std::string> failure_messages(const std::string& output) {
    std::vector<std::string> messages;
    std::istringstream in(output);
    std::string line;
    bool in_failures = false;
    while (std::getline(in, line)) {
        if (line == "Failures:") {
            in_failures = true;
        } else if (line.starts_with("EDID conformity:")) {
            in_failures = false;
        } else if (in_failures && line.starts_with("  ")) {
            // The indentation is stripped so that the message can be compared with
            // kAcceptedFailure as a whole.
            messages.push_back(line.substr(line.find_first_not_of(' ')));
        }
    }
    return messages;
}

// Skips its tests where edid-decode is not installed and keeps the image files in a directory that
// is removed after each test.
class EdidDecodeCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(EDID_DECODE_PATH)) {
            GTEST_SKIP() << EDID_DECODE_PATH
                         << " is not installed; install edid-decode to run this check";
        }
    }
    void TearDown() override {
        // TearDown also runs after a skip, when the directory was never created. The error_code
        // overload reports trouble there instead of throwing.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Writes the blocks the image announces (the base block and its extensions) to a file.
    fs::path write(const std::string& name, const Image& image) {
        fs::create_directories(dir_);
        const fs::path file = dir_ / (name + ".bin");
        // Byte 126 is the extension count: 0 gives 128 bytes, 1 gives 256.
        const std::size_t announced = 128 * (1 + std::size_t{image[126]});
        // The stream closes when the function returns, so the bytes are on file before the caller
        // starts the decoder.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(announced));
        return file;
    }

  private:
    // The process ID keeps test processes that run at the same time out of each other's files.
    fs::path dir_ = fs::path(::testing::TempDir()) / ("edid_decode_" + std::to_string(getpid()));
};

TEST_F(EdidDecodeCheck, BuiltEdidsDecodeAsIntended) {
    struct Case {
        const char* what;
        std::expected<Image, BuildError> image;
        std::vector<std::string> expected_lines;
    };
    // The vertical figures add up to the blanking lines: 3 + 4 + 15 = 22 for Screen A and 3 + 4 +
    // 21 = 28 for Screen B. In the last case 258 is 0x0102 and 305419896 is 0x12345678.
    const Case cases[] = {
        {"screen_a",
         build_test_screen_edid(kScreenA),
         {"EDID Structure Version & Revision: 1.4", "Manufacturer: ZKR", "Model: 500",
          "Serial Number: 10000", "Made in: 2020", "Maximum image size: 40 cm x 30 cm",
          "1024x768    59.934143 Hz   4:3     47.348 kHz     56.060000 MHz (400 mm x 300 mm)",
          "Hfront   48 Hsync  32 Hback   80 Hpol P", "Vfront    3 Vsync   4 Vback   15 Vpol N",
          "Display Product Name: 'Screen A'"}},
        {"screen_b",
         build_test_screen_edid(kScreenB),
         {"Manufacturer: ZKR", "Model: 1300", "Serial Number: 20000", "Made in: 2020",
          "Maximum image size: 40 cm x 30 cm",
          "1280x960    59.934492 Hz   4:3     59.215 kHz     85.270000 MHz (400 mm x 300 mm)",
          "Vfront    3 Vsync   4 Vback   21 Vpol N", "Display Product Name: 'Screen B'"}},
        {"usbc",
         build_usbc_edid({{1920, 1080}, {530, 300}, 60}, 0x12345678, 0x0102),
         {"Manufacturer: ZKR", "Model: 258", "Serial Number: 305419896", "Made in: 2019",
          "Maximum image size: 53 cm x 30 cm", "138.510000 MHz (530 mm x 300 mm)",
          "Display Product Name: 'Nyra USBC'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.image.has_value());
        const auto run = run_edid_decode(write(c.what, *c.image));
        ASSERT_NE(run.status, -1) << "edid-decode did not run";
        // The expected texts are searched for as substrings anywhere in the output, so they can be
        // fragments of a line and their order is not checked.
        for (const auto& expected : c.expected_lines) {
            EXPECT_NE(run.output.find(expected), std::string::npos)
                << "missing \"" << expected << "\" in:\n"
                << run.output;
        }
        EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
        for (const auto& message : failure_messages(run.output)) {
            EXPECT_EQ(message, kAcceptedFailure) << run.output;
        }
    }
}

// The checker itself must see a broken image, or the check above proves nothing.
TEST_F(EdidDecodeCheck, ReportsABrokenImage) {
    Image image = build_test_screen_edid(kScreenA).value();
    // Flipping all bits of the checksum byte x changes it by 255 - 2x, an odd number, so the block
    // can no longer sum to 0 modulo 256.
    image[127] ^= 0xFF;
    const auto run = run_edid_decode(write("broken", image));
    const auto messages = failure_messages(run.output);
    // The accepted failure is left out because an intact image may cause it too; only a different
    // message shows that the damage was noticed.
    EXPECT_TRUE(std::ranges::any_of(messages, [](const std::string& m) {
        return m != kAcceptedFailure;
    })) << run.output;
}

}  // namespace
