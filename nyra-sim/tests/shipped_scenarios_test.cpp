// The scenario files shipped in nyra-sim/scenarios: each loads and gives the bench its README
// describes, and the presets are the files of their name.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <fmt/format.h>
#include <set>
#include <sstream>

#include <nyra/device/device.hpp>
#include <nyra/device/usbc/usbc.hpp>

#include "identity_bytes.hpp"
#include "nyra_sim/bench.hpp"
#include "nyra_sim/scenario.hpp"
#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/not_regular_files.hpp"

namespace {

using namespace std::chrono_literals;
using nyra::device::ActiveImage;
using nyra::device::FirmwareVersion;
using nyra::sim::Bench;

// Drives the simulator from its own scenario files and checks what comes out, using one table of
// expectations. Each row names a file, the units and monitors it should give, and a function that
// works the finished bench to show its particular behaviour. The main test builds a bench per row
// on a fresh virtual clock, compares the counts and names, runs the row's function, then walks the
// folder for files that have no row. The two remaining tests compare the built-in presets with
// their files and check the exact error text for files that cannot be read.
const std::filesystem::path kScenarios = NYRA_SIM_SCENARIOS_DIR;

// A file that cannot be opened gives an empty string, not an error, so a wrong path shows up as a
// text mismatch in the caller.
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Records a failed open and returns null, because a fatal ASSERT cannot be used in a function that
// returns a value. Callers therefore assert on the pointer before using it.
std::unique_ptr<nyra::hid::HidDevice> open_usbc(Bench& bench) {
    auto device = bench.hid()->open_path("/dev/hidraw-sim0");
    EXPECT_TRUE(device) << (device ? "" : device.error().message);
    return device ? std::move(*device) : nullptr;
}

// Costs the unit one feature report exchange, which matters to scenarios that count exchanges. The
// first byte of the buffer carries the report ID in and the rest is filled by the read. A failed
// read becomes nullopt and its error is dropped, so a test that needs the error must call the
// device itself.
std::optional<nyra::device::DeviceInfo> usbc_identity(nyra::hid::HidDevice& device) {
    std::vector<std::uint8_t> buffer(64, 0);
    buffer[0] = 0xE0;
    if (!device.get_feature_report(buffer)) return std::nullopt;
    return nyra_sim_tests::usbc_identity_of(buffer);
}

// Gives the bench's first DDC unit as a plain channel, so that tests read it as the station would.
// The reference points into the bench and must not outlive it.
orvik_monitor::DdcChannel& ddc(Bench& bench) {
    return *bench.ddc_units().at(0);
}

// The file name is a view, so it has to point at text that outlives the table, as the string
// literals below do.
struct ShippedFile {
    std::string_view file;
    std::size_t usbc_units;
    std::size_t ddc_units;
    std::set<std::string> monitors;  // on the host once the bench is built
    /// What the file's bench does beyond its units and monitors.
    std::function<void(Bench&, orvik_core::VirtualClock&)> shows;
};

// Built once, on the first call. The functions capture nothing and get their bench and clock as
// arguments, so no state passes from one row to the next. A fatal ASSERT inside one of them leaves
// just that function, and the test goes on to the next row.
const std::vector<ShippedFile>& shipped_files() {
    static const std::vector<ShippedFile> files{
        {"usbc-image1.json",
         1,
         0,
         {},
         [](Bench& bench, orvik_core::VirtualClock&) {
             auto device = open_usbc(bench);
             ASSERT_TRUE(device);
             auto info = usbc_identity(*device);
             ASSERT_TRUE(info);
             EXPECT_EQ(info->active_image, ActiveImage::Image1);
             // Both stored images report a version whichever is running: index 0 belongs to image
             // 1 and index 1 to image 2.
             EXPECT_EQ(info->fw_version[0], (FirmwareVersion{1, 4, 0, 12, 0}));
             EXPECT_EQ(info->fw_version[1], (FirmwareVersion{1, 3, 0, 9, 0}));
             // Agrees with the empty monitor set of this row: with its display off, the unit puts
             // no monitor on the host.
             EXPECT_FALSE(bench.usbc_units()[0]->display_enabled());
         }},
        {"hdmi.json",
         0,
         1,
         {"HDMI-1"},
         [](Bench& bench, orvik_core::VirtualClock&) {
             auto block = bench.ddc_units()[0]->identity_block();
             EXPECT_EQ(nyra_sim_tests::ddc_identity_of(block).value().unit_type,
                       nyra::device::UnitType::Hdmi);
         }},
        {"mdp.json",
         0,
         1,
         {"DP-1"},
         [](Bench& bench, orvik_core::VirtualClock&) {
             auto block = bench.ddc_units()[0]->identity_block();
             EXPECT_EQ(nyra_sim_tests::ddc_identity_of(block).value().unit_type,
                       nyra::device::UnitType::MiniDisplayPort);
         }},
        {"usbc-image2.json",
         1,
         0,
         {"USB-C-1"},
         [](Bench& bench, orvik_core::VirtualClock&) {
             auto device = open_usbc(bench);
             ASSERT_TRUE(device);
             auto info = usbc_identity(*device);
             ASSERT_TRUE(info);
             EXPECT_EQ(info->active_image, ActiveImage::Image2);
             EXPECT_EQ(bench.usbc_units()[0]->slot(0),
                       (std::vector<std::uint8_t>{0x0a, 0x0b, 0x0c, 0x0d}));
         }},
        {"usbc-and-hdmi.json",
         1,
         1,
         {"SIM-1", "HDMI-1"},
         [](Bench& bench, orvik_core::VirtualClock&) {
             EXPECT_EQ(bench.host()->monitor("SIM-1")->width, 1920u);
         }},
        {"two-monitors-extended.json",
         0,
         0,
         {"SIM-1", "SIM-2"},
         [](Bench& bench, orvik_core::VirtualClock&) {
             const auto right = bench.host()->monitor("SIM-2");
             EXPECT_EQ(right->x, 1024);
             EXPECT_EQ(right->adapter, "Second virtual adapter");
         }},
        {"usbc-fails-third-exchange.json",
         1,
         0,
         {},
         [](Bench& bench, orvik_core::VirtualClock&) {
             auto device = open_usbc(bench);
             ASSERT_TRUE(device);
             // Exchanges one and two succeed, the third fails and the fourth succeeds again, so
             // the fault strikes once and does not stick. Opening the device does not count as an
             // exchange, and an additional read placed before these would shift the failure.
             EXPECT_TRUE(usbc_identity(*device));
             EXPECT_TRUE(usbc_identity(*device));
             std::vector<std::uint8_t> buffer(64, 0);
             buffer[0] = 0xE0;
             // Done by hand because usbc_identity would turn the failure into nullopt and lose the
             // error compared below.
             auto third = device->get_feature_report(buffer);
             ASSERT_FALSE(third);
             EXPECT_EQ(third.error(), nyra::hid::HidError::library("hid_write: Broken pipe"));
             EXPECT_TRUE(usbc_identity(*device));
         }},
        {"usbc-refuses-flash-mode.json",
         1,
         0,
         {},
         [](Bench& bench, orvik_core::VirtualClock&) {
             // The station's row write goes on past the refused command; the unit, out of
             // flash-write mode, drops the row.
             auto device = open_usbc(bench);
             ASSERT_TRUE(device);
             const std::vector<std::uint8_t> data(128, 0x5A);
             EXPECT_TRUE(nyra::device::usbc::write_flash_row(*device, 512, data));
             // A copy taken before the identity read further down, so the four entries are those
             // of the row write alone. Entry 0 is the refused command. The write still reports
             // success, so the lost row can be seen only by looking into the unit.
             const auto exchanges = bench.usbc_units()[0]->exchanges();
             ASSERT_EQ(exchanges.size(), 4u);
             EXPECT_TRUE(exchanges[0].failed);
             EXPECT_FALSE(exchanges[2].failed);
             // The 128 bytes of 0x5A never arrived: the row still reads as zeros.
             EXPECT_EQ(bench.usbc_units()[0]->flash_row(512), std::vector<std::uint8_t>(128, 0));
             auto info = usbc_identity(*device);
             ASSERT_TRUE(info);
             EXPECT_EQ(info->fw_version[0], (FirmwareVersion{1, 4, 0, 12, 0}));
         }},
        {"usbc-not-genuine.json",
         1,
         0,
         {},
         [](Bench& bench, orvik_core::VirtualClock&) {
             // The maker made it with receipt-0002, and its service refuses that receipt.
             EXPECT_EQ(bench.registered_receipts(), std::vector<std::string>{"receipt-0002"});
             EXPECT_EQ(bench.services().refused_receipts, std::vector<std::string>{"receipt-0002"});
         }},
        {"usbc-never-returns-after-reset.json",
         1,
         0,
         {},
         [](Bench& bench, orvik_core::VirtualClock& clock) {
             auto device = open_usbc(bench);
             ASSERT_TRUE(device);
             const std::vector<std::uint8_t> reset{0xE1, 0x01, 0x52, 0, 0, 0, 0, 0};
             ASSERT_TRUE(device->write(reset));
             // Moves simulated time only, so the hour costs the test nothing. It is far longer
             // than the two seconds after which the state tests find a reset unit back.
             clock.advance(1h);
             EXPECT_FALSE(bench.usbc_units()[0]->present());
         }},
        {"hdmi-drops-mid-read.json",
         0,
         1,
         {"HDMI-1"},
         [](Bench& bench, orvik_core::VirtualClock& clock) {
             // Five reads get through and the sixth drops the unit, which also takes its monitor
             // off the host. One simulated second later the monitor is back, so the loss is
             // temporary.
             for (int packet = 1; packet <= 5; ++packet) EXPECT_TRUE(ddc(bench).read(0xE1));
             EXPECT_FALSE(ddc(bench).read(0xE1));
             EXPECT_FALSE(bench.host()->monitor("HDMI-1"));
             clock.advance(1s);
             EXPECT_TRUE(bench.host()->monitor("HDMI-1"));
         }},
        {"hdmi-loses-data-word.json",
         0,
         1,
         {"HDMI-1"},
         [](Bench& bench, orvik_core::VirtualClock& clock) {
             // The first open loses a word of the identity block and fails; the unit answered
             // every read of it all the same, and the next open finds it in step.
             nyra::device::DeviceHost host;
             host.display = bench.host();
             host.clock = &clock;
             const auto candidate = nyra::device::DeviceCandidate::ddc(10000);
             auto first = nyra::device::open(host, candidate);
             ASSERT_FALSE(first);
             // The lost word must surface as a malformed packet, not as a failed read, since every
             // read was answered.
             EXPECT_EQ(first.error().error.kind,
                       nyra::device::DeviceAccessError::Kind::PacketError);
             // The failed open hands a candidate back in its error, and the retry goes through
             // that one.
             auto second = nyra::device::open(host, first.error().candidate);
             ASSERT_TRUE(second) << debug(second.error().error);
             const auto info = second->device_info();
             EXPECT_EQ(info.unit_type, nyra::device::UnitType::Hdmi);
             EXPECT_EQ(info.fw_version[0], (FirmwareVersion{1, 4, 0, 12, 0x5e11}));
             // The one-time fault was used up by the first open, which is why the second could
             // succeed.
             EXPECT_TRUE(bench.ddc_units()[0]->faults().fail_once.empty());
         }},
        {"mdp-corrupt-checksum.json",
         0,
         1,
         {"DP-1"},
         [](Bench& bench, orvik_core::VirtualClock&) {
             // The order of these reads matters: 0xE0 comes first, then successive reads of 0xE1
             // give the length, the data words and last the checksum word. One read too many or
             // too few would compare the wrong word.
             EXPECT_EQ(ddc(bench).read(0xE0).value().current, 0x1234u);
             const std::uint16_t length = ddc(bench).read(0xE1).value().current;
             std::uint8_t x = 0;
             // The length counts bytes and each read brings two, so a length of 8 would mean 4
             // reads.
             for (std::size_t i = 0; i < length / 2u; ++i) {
                 const std::uint16_t word = ddc(bench).read(0xE1).value().current;
                 // Folds both bytes of the word into the running XOR. A word 0x1234 contributes
                 // 0x12 ^ 0x34 = 0x26; the cast drops the upper byte left over from the unshifted
                 // word.
                 x ^= static_cast<std::uint8_t>((word >> 8) ^ word);
             }
             // An intact block would end with the XOR in the high byte and 0x6A in the low one, so
             // 0x266A for an XOR of 0x26. This file must give something else.
             EXPECT_NE(ddc(bench).read(0xE1).value().current, (x << 8) | 0x6A);
         }},
    };
    return files;
}

TEST(ShippedScenarios, EveryFileLoadsAsTheBenchItDescribes) {
    std::set<std::string> described;
    for (const auto& f : shipped_files()) {
        SCOPED_TRACE(f.file);
        described.emplace(f.file);
        // Declared before the bench so that it is destroyed after it, and new for each file so
        // that time advanced by one row does not reach the next.
        orvik_core::VirtualClock clock;
        auto bench = Bench::from_file(kScenarios / f.file, clock);
        ASSERT_TRUE(bench) << to_string(bench.error());
        EXPECT_EQ(bench->usbc_units().size(), f.usbc_units);
        EXPECT_EQ(bench->ddc_units().size(), f.ddc_units);
        // A set makes the comparison independent of the order in which the host lists its
        // monitors.
        std::set<std::string> monitors;
        for (const auto& m : bench->host()->monitors()) monitors.insert(m.name);
        EXPECT_EQ(monitors, f.monitors);
        // Comes last because these functions change the bench: they use up faults, reset units and
        // move the clock.
        f.shows(*bench, clock);
    }
    // A file added without a row here would go untested.
    for (const auto& entry : std::filesystem::directory_iterator(kScenarios)) {
        // Other files in the folder, such as a README, need no row.
        if (entry.path().extension() != ".json") continue;
        EXPECT_TRUE(described.contains(entry.path().filename().string()))
            << entry.path().filename() << " has no row in this test";
    }
}

TEST(ShippedScenarios, PresetsAreTheFilesOfTheirName) {
    for (const auto& [preset, file] :
         {std::pair{"usbc", "usbc-image1.json"}, std::pair{"hdmi", "hdmi.json"},
          std::pair{"mdp", "mdp.json"}}) {
        SCOPED_TRACE(preset);
        const auto embedded = nyra::sim::preset_scenario(preset);
        ASSERT_TRUE(embedded);
        // The whole text has to match, so editing a scenario file without its embedded copy fails
        // here, even if the change is only white space.
        EXPECT_EQ(*embedded, read_text(kScenarios / file));
    }
    // A preset goes by its own short name; the stem of the file behind it is not accepted.
    EXPECT_FALSE(nyra::sim::preset_scenario("usbc-image1"));
}

TEST(ShippedScenarios, FileErrorsNameTheFileAndTheReason) {
    const nyra_test_support::TempFolder folder("nyra-sim-scenario-files");
    const auto file = folder.path() / "bench.json";
    using Put = std::function<std::shared_ptr<void>(const std::filesystem::path&)>;
    struct Case {
        std::string name;
        std::filesystem::path path;
        // Puts the case in place; what it returns lives as long as the case.
        Put put;
        std::string reason;
    };
    // For the missing file there is nothing to put in place, so the holder it returns is empty.
    const Put nothing = [](const std::filesystem::path&) { return std::shared_ptr<void>(); };
    std::vector<Case> cases = {
        {"missing", kScenarios / "no-such-bench.json", nothing, "File not found"},
        {"a file over the limit (sparse)", file,
         [](const std::filesystem::path& at) {
             std::ofstream(at).close();
             // Grows the empty file to one byte past the limit without writing the content, which
             // tests the boundary cheaply.
             std::filesystem::resize_file(at, nyra::sim::kMaxScenarioFileBytes + 1);
             return std::shared_ptr<void>();
         },
         fmt::format("File is larger than {} bytes: it has {}", nyra::sim::kMaxScenarioFileBytes,
                     nyra::sim::kMaxScenarioFileBytes + 1)},
    };
    for (auto& special : nyra_test_support::not_regular_files())
        cases.push_back({special.name, file, special.put, "Not a regular file"});
    orvik_core::VirtualClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so what the previous one left there must go before the next is
        // put in place. Removing a path that does not exist is no error.
        std::filesystem::remove(file);
        // Holds whatever the case needs alive until both loads below are done, and lets go of it
        // at the end of the round.
        const auto kept = c.put(c.path);
        auto bench = Bench::from_file(c.path, clock);
        ASSERT_FALSE(bench);
        EXPECT_EQ(to_string(bench.error()),
                  c.path.string() + ": not a readable scenario file (" + c.reason + ")");

        // The same path given through the environment fails for the same reason, but the message
        // also names the variable and lists the presets, since the value could have been meant as
        // one.
        auto from_env = Bench::from_environment(c.path.string().c_str(), clock);
        ASSERT_FALSE(from_env);
        EXPECT_EQ(to_string(from_env.error()), "NYRA_SIMULATOR=" + c.path.string() +
                                                   ": not a readable scenario file (" + c.reason +
                                                   "; presets: usbc, hdmi, mdp)");
    }
}

}  // namespace
