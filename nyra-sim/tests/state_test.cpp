// The units' state kept in a file between benches (one bench per process in real use): what one
// bench's units went through, the next bench's units start from.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <edid/parse.hpp>
#include <nyra/device/ddc/nyravcp.hpp>
#include <nyra/device/usbc/usbc.hpp>
#include <orvik_core/file.hpp>

#include <nlohmann/json.hpp>
#include "nyra_sim/bench.hpp"
#include "nyra_sim/state.hpp"
#include "nyra_sim/usbc_reports.hpp"

#include "nyra_test_support/not_regular_files.hpp"

namespace {

using namespace std::chrono_literals;
using nyra::device::ActiveImage;
using nyra::device::DisplayMode;
using nyra::device::LedMode;
using nyra::sim::Bench;
using Bytes = std::vector<std::uint8_t>;
namespace vcp = nyra::device::ddc::nyravcp;
namespace usbc = nyra::device::usbc;

// Checks that simulated units carry their state from one bench to the next through a JSON file,
// and that bad files and failed writes are reported precisely. The fixture gives each test its own
// temporary folder, a scenario with one USB-C and one DDC unit, and a state file path inside that
// folder. The persistence tests change units through the real device commands, let the bench go
// out of scope, then build another from the same scenario and compare. The others put a bad file
// in place before building a bench, or call the state writer directly. The virtual clock is shared
// by the benches of a test and runs on between them.
class StateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A random number and the test's name keep runs at the same time out of each other's
        // folders. The number is padded to eight hex digits, so 0x2f1 becomes 000002f1.
        folder = std::filesystem::temp_directory_path() /
                 fmt::format("nyra-sim-state-{:08x}-{}", std::random_device{}(),
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        // Just the path is set here. The file stays absent until a unit changes, and a bench
        // accepts its absence as a fresh start.
        file = folder / "state.json";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Doubled braces come out of fmt as single ones; the lone pair takes the path. The slot text
    // "0102" is hex for the bytes 01 02, which the first test expects to find again in slot 0.
    std::string scenario() const {
        // The path as a JSON string (a Windows path's backslashes escaped).
        return fmt::format(R"({{"usbc": [{{"slots": ["0102"]}}],
                                "ddc": [{{"monitor": "HDMI-1", "serial": 4242}}],
                                "state_file": {}}})",
                           nlohmann::json(file.string()).dump());
    }
    // Each call stands for a new process: it reads the same scenario and whatever the state file
    // holds at that moment.
    Bench bench() {
        auto made = Bench::from_scenario(scenario(), clock);
        EXPECT_TRUE(made) << to_string(made.error());
        return std::move(*made);
    }

    std::filesystem::path folder;
    std::filesystem::path file;
    orvik_core::VirtualClock clock;
};

TEST_F(StateTest, ANewBenchStartsWithTheUnitsAsTheLastLeftThem) {
    // Differs from the versions the unit starts with, so finding it later proves that the flashed
    // metadata row was kept and read.
    const nyra::device::FirmwareVersion written{2, 1, 0, 33, 0};
    {
        auto first = bench();
        EXPECT_FALSE(std::filesystem::exists(file));  // nothing changed yet
        auto device = first.hid()->open_path("/dev/hidraw-sim0").value();
        // Changes slot 3 alone. Slot 0 still has its scenario value in the next bench, so saving
        // one change must not lose the rest.
        ASSERT_TRUE(usbc::set_factory_slot(*device, 3, Bytes{0xAB, 0xCD}));
        ASSERT_TRUE(usbc::set_led_mode(*device, LedMode::Flash));
        ASSERT_TRUE(usbc::write_edid(*device, {{1280, 960}, {400, 300}, 60}, 777, 3));
        // An image written whole, not booted yet: the next process's reset boots it.
        for (std::size_t row = nyra::sim::usbc::kImage2FirstRow;
             row <= nyra::sim::usbc::kImage2LastRow; ++row)
            ASSERT_TRUE(usbc::write_flash_row(*device, static_cast<std::uint16_t>(row),
                                              Bytes(nyra::sim::usbc::kFlashRowSize, 0x5A)));
        // This row carries the version that the unit reports for image 2 after the reset in the
        // second bench.
        ASSERT_TRUE(usbc::write_flash_row(*device, 1022, nyra::sim::usbc::meta_row(written)));
        ASSERT_TRUE(usbc::send_display_mode(*device, DisplayMode::Enable));

        auto& channel = *first.ddc_units().at(0);
        // The serial the scenario gives this unit. The screen's own serial, 100000, is a separate
        // value and ends up in the EDID.
        std::uint32_t serial = 4242;
        ASSERT_TRUE(vcp::set_simple_screen(channel, clock, {{1280, 960}, {400, 300}, 60}, 100000,
                                           1300, serial));
        ASSERT_TRUE(vcp::set_factory_slot(channel, clock, 1, Bytes{0x42}));
        // Checked while the first bench is still alive, which shows that changes are saved as they
        // happen and not when the bench is destroyed.
        ASSERT_TRUE(std::filesystem::exists(file));
    }
    {
        auto again = bench();
        const auto& unit = *again.usbc_units().at(0);
        EXPECT_EQ(unit.slot(3), (Bytes{0xAB, 0xCD}));
        EXPECT_EQ(unit.slot(0), (Bytes{0x01, 0x02}));
        EXPECT_EQ(unit.led_mode(), LedMode::Flash);
        EXPECT_TRUE(unit.display_enabled());
        // The scenario names no monitor for the USB-C unit. This one is there because the display
        // was enabled and an EDID was written, both in the previous bench.
        auto shown = again.host()->monitor("USB-C-1");
        ASSERT_TRUE(shown);
        EXPECT_EQ(edid::parse(shown->edid).value().vendor.serial, 777u);

        const auto& ddc = *again.ddc_units().at(0);
        EXPECT_EQ(ddc.slot(1), (Bytes{0x42}));
        auto hdmi = again.host()->monitor("HDMI-1");
        ASSERT_TRUE(hdmi);
        const auto parsed = edid::parse(hdmi->edid).value();
        EXPECT_EQ(parsed.monitor_name, "Nyra Display");
        // Too large for 16 bits: cut down to them, 100000 would read back as 34464, so this also
        // shows that the serial keeps its full width.
        EXPECT_EQ(parsed.vendor.serial, 100000u);
        EXPECT_EQ(parsed.vendor.product_id, 1300u);
        EXPECT_EQ(parsed.preferred_timing.h_active, 1280u);

        auto device = again.hid()->open_path("/dev/hidraw-sim0").value();
        ASSERT_TRUE(usbc::send_reset(*device));
        // The unit needs simulated time to come back from the reset. The device is then opened
        // again, because the handle from before the reset is not relied on.
        clock.sleep_for(2s);
        auto info = usbc::read_device_info(*again.hid()->open_path("/dev/hidraw-sim0").value());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->active_image, ActiveImage::Image2);
        EXPECT_EQ(info->fw_version[1], written);
    }
    {
        // The reset and what it booted are kept too.
        auto third = bench();
        EXPECT_EQ(third.usbc_units().at(0)->active_image(), ActiveImage::Image2);
        // The display had been enabled in the first bench and was still on in the second. The
        // reset turned it off, and that is kept as well.
        EXPECT_FALSE(third.usbc_units().at(0)->display_enabled());
        EXPECT_EQ(third.usbc_units().at(0)->state(),
                  bench().usbc_units().at(0)->state());  // loading changes nothing
    }
}

TEST_F(StateTest, PresetsStartFreshUnlessAStateFileIsNamed) {
    {
        auto fresh = Bench::from_environment("usbc", clock);
        // Two layers are checked: the call may fail with an error, or succeed without giving a
        // bench.
        ASSERT_TRUE(fresh && *fresh);
        auto device = (*fresh)->hid()->open_path("/dev/hidraw-sim0").value();
        ASSERT_TRUE(usbc::set_led_mode(*device, LedMode::Off));
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    // The first run must find no LED mode, so the Off set above did not leak into it. It then sets
    // On, and the second run, a new bench on the same file, must find that.
    for (int run = 0; run < 2; ++run) {
        auto kept = Bench::from_environment("usbc", clock, file.string().c_str());
        ASSERT_TRUE(kept && *kept) << (kept ? "" : to_string(kept.error()));
        const auto& unit = *(*kept)->usbc_units().at(0);
        if (run == 0) {
            EXPECT_FALSE(unit.led_mode());
            auto device = (*kept)->hid()->open_path("/dev/hidraw-sim0").value();
            ASSERT_TRUE(usbc::set_led_mode(*device, LedMode::On));
        } else {
            EXPECT_EQ(unit.led_mode(), LedMode::On);
        }
    }
}

TEST_F(StateTest, ACorruptStateFileIsAScenarioErrorNamingIt) {
    struct Case {
        const char* name;
        std::string text;
        // The path to the offending value inside the state file, as precise as the fault allows.
        std::string where;
    };
    // Text that is not JSON can be blamed only on "state" as a whole. Device paths and monitor
    // names appear in brackets with quotes, fixed member names and flash rows after a dot. The
    // misspelt "lde" shows that unknown members are refused, not skipped. The last case has a
    // well-formed screen with a refresh of 0, which fails when the EDID is made, so the error
    // names the unit and not the screen member.
    const Case cases[] = {
        {"not JSON", "{\"usbc\": ", "state"},
        {"units not an object", R"({"usbc": []})", "state.usbc"},
        {"an unknown member", R"({"usbc": {"/dev/hidraw-sim0": {"lde": "on"}}})",
         "state.usbc[\"/dev/hidraw-sim0\"].lde"},
        {"a slot that is not hex",
         R"({"usbc": {"/dev/hidraw-sim0": {"slots": ["zz", "", "", ""]}}})",
         "state.usbc[\"/dev/hidraw-sim0\"].slots[0]"},
        {"an unknown image", R"({"ddc": {"HDMI-1": {"active_image": "image3"}}})",
         "state.ddc[\"HDMI-1\"].active_image"},
        {"a flash row of the wrong size",
         R"({"usbc": {"/dev/hidraw-sim0": {"flash": {"5": "00"}}}})",
         "state.usbc[\"/dev/hidraw-sim0\"].flash.5"},
        {"a flash row that is no number", R"({"ddc": {"HDMI-1": {"flash": {"x": "00"}}}})",
         "state.ddc[\"HDMI-1\"].flash.x"},
        {"a half EDID", R"({"usbc": {"/dev/hidraw-sim0": {"edid": "00ff"}}})",
         "state.usbc[\"/dev/hidraw-sim0\"].edid"},
        {"a screen without refresh", R"({"ddc": {"HDMI-1": {"screen": [1, 2, 3, 4]}}})",
         "state.ddc[\"HDMI-1\"].screen"},
        {"a screen the EDID cannot hold",
         R"({"ddc": {"HDMI-1": {"screen": [1024, 768, 400, 300, 0]}}})", "state.ddc[\"HDMI-1\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the bench reads it. Truncating removes the previous case's text.
        std::ofstream(file, std::ios::trunc) << c.text;
        auto made = Bench::from_scenario(scenario(), clock);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().where, c.where) << to_string(made.error());
        // The error must name the state file, even though the load began with the scenario.
        EXPECT_EQ(made.error().source, file.string());
    }
    // Entries for units the bench does not have are left alone.
    std::ofstream(file, std::ios::trunc) << R"({"usbc": {"/dev/hidraw9": {"led": "on"}}})";
    EXPECT_TRUE(Bench::from_scenario(scenario(), clock));
}

TEST_F(StateTest, AStateFileThatIsNotASmallRegularFileIsRefusedNamingIt) {
    struct Case {
        std::string name;
        // Puts the case in place of the state file; what it returns lives as long as the case.
        std::function<std::shared_ptr<void>(const std::filesystem::path&)> put;
        std::string reason;
    };
    // A missing file is not among these cases because, unlike a missing scenario, it is a valid
    // start.
    std::vector<Case> cases = {
        {"a file over the limit (sparse)",
         [](const std::filesystem::path& at) {
             std::ofstream(at).close();
             // One byte past the limit, reached by growing the file and not by writing it.
             std::filesystem::resize_file(at, nyra::sim::kMaxStateFileBytes + 1);
             return std::shared_ptr<void>();
         },
         fmt::format("File is larger than {} bytes: it has {}", nyra::sim::kMaxStateFileBytes,
                     nyra::sim::kMaxStateFileBytes + 1)},
    };
    for (auto& special : nyra_test_support::not_regular_files())
        cases.push_back({special.name, special.put, "Not a regular file"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        // Keeps the case in place until the load has been tried; the next round then clears the
        // path.
        const auto kept = c.put(file);
        auto made = Bench::from_scenario(scenario(), clock);
        ASSERT_FALSE(made);
        // The wording is the one used for scenario files; the path in front is what tells the
        // reader that the state file is at fault.
        EXPECT_EQ(to_string(made.error()),
                  file.string() + ": not a readable scenario file (" + c.reason + ")");
    }
}

// Each write goes through a temporary file of its own: writers at the same time (the window and
// a nyra-tool command) each replace the file whole and leave nothing behind.
TEST_F(StateTest, WritersAtTheSameTimeEachReplaceTheFileWhole) {
    constexpr int kWrites = 300;
    // The padding runs from 0 to 600 characters, so lengths keep changing: n = 13 gives 600 and n
    // = 14 gives none. A short text written over a long one in place would leave a tail, and the
    // writer's letter in the padding would show a mix of the two.
    const auto text_of = [](char writer, int n) {
        return fmt::format("{{\"writer\": \"{}\", \"n\": {}, \"pad\": \"{}\"}}", writer, n,
                           std::string(static_cast<std::size_t>(n % 7) * 100, writer));
    };
    // One list per writer, so the threads need no lock.
    std::vector<std::string> failures[2];
    {
        // The threads are joined when this scope ends, so the failures and the file are read after
        // the last write.
        std::vector<std::jthread> writers;
        for (int w = 0; w < 2; ++w) {
            // The index is captured by value because the loop changes it while the thread runs.
            writers.emplace_back([&, w] {
                for (int n = 0; n < kWrites; ++n) {
                    auto written = nyra::sim::write_state_file(file, text_of("AB"[w], n));
                    if (!written) failures[w].push_back(written.error());
                }
            });
        }
    }
    EXPECT_EQ(failures[0], std::vector<std::string>{});
    EXPECT_EQ(failures[1], std::vector<std::string>{});
    const auto left = orvik_core::read_whole_file(file, orvik_core::kMiB);
    ASSERT_TRUE(left);
    // Whichever writer replaced the file last did so with its final text, n = 299 with 500
    // characters of padding. Anything else means a torn or lost write.
    EXPECT_TRUE(*left == text_of('A', kWrites - 1) || *left == text_of('B', kWrites - 1)) << *left;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A temporary file that was not renamed or removed would show up here as another name.
    EXPECT_EQ(names, std::vector<std::string>{"state.json"});
}

TEST_F(StateTest, AFailedWriteSaysWhichFileAndWhy) {
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::string said;  // what the error starts with
        std::string why;   // the system's reason
    };
    const auto blocked = folder / "blocked.json";  // a folder with something in it
    std::filesystem::create_directories(blocked / "inside");
    // The first message is compared up to the dot after the file name, because the temporary
    // file's name goes on from there. In the second case the temporary file can be created and the
    // step that fails is putting it in place, as a file cannot replace a folder.
    const Case cases[] = {
        {"no folder", folder / "missing" / "state.json",
         "cannot create " + (folder / "missing" / "state.json").string() + ".",
         "No such file or directory"},
        {"a folder in the file's place", blocked, "cannot replace " + blocked.string() + ": ",
         "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = nyra::sim::write_state_file(c.file, "{}");
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().starts_with(c.said)) << written.error();
        EXPECT_TRUE(written.error().ends_with(c.why)) << written.error();
    }
    // The listing does not go into subfolders, so the folder inside the blocked one is not seen.
    // It also shows that the failed write did not create the missing folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"blocked.json"}) << "no temporary file left";
}

}  // namespace
