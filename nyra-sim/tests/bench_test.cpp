/*
 * Tests the bench as a whole: how it is built from presets, scenario JSON, files and an
 * environment value, and what its host announces when monitors come and go. Units are driven as a
 * host would drive them, through the DDC channel of an enumerated monitor or through an opened HID
 * device. Timing checks use a virtual clock that moves only when told to, so delays can be checked
 * to the millisecond. Display events arrive on the listener's own thread, so tests sync with the
 * listener before they look at what was recorded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <orvik_monitor/configuration.hpp>
#include <orvik_monitor/display_enumerator.hpp>
#include <orvik_monitor/events.hpp>
#include <orvik_monitor/monitor.hpp>

#include "identity_bytes.hpp"
#include "nyra_sim/bench.hpp"

namespace {

using namespace std::chrono_literals;
using nyra::sim::Bench;

// Finds the unit through the monitor list and reads its identity word by word, without the
// library's own reader, so the framing itself is under test.
TEST(BenchPresets, DdcPresetsShowANyraMonitorWithItsUnit) {
    struct Case {
        std::string_view preset;
        nyra::device::UnitType type;
    };
    for (const Case& c : {Case{"hdmi", nyra::device::UnitType::Hdmi},
                          Case{"mdp", nyra::device::UnitType::MiniDisplayPort}}) {
        SCOPED_TRACE(c.preset);
        orvik_core::VirtualClock clock;
        auto bench = Bench::preset(c.preset, clock);
        ASSERT_TRUE(bench) << to_string(bench.error());
        auto monitors = orvik_monitor::enum_monitors(bench->host(), clock);
        ASSERT_TRUE(monitors);
        ASSERT_EQ(monitors->size(), 1u);
        const auto& monitor = monitors->front();
        EXPECT_EQ(monitor.vendor_info().vendor_id, "ZKR");
        EXPECT_EQ(monitor.product_name(), "Nyra Zero");
        ASSERT_TRUE(monitor.control());
        // A DDC unit is reached through its monitor, so nothing of it may appear on the HID side.
        EXPECT_TRUE(bench->hid()->enumerate(nyra::sim::kDefaultVendorId).value().empty());

        // Probe, then the identity block through the multi-packet framing, as a host reads it.
        auto& channel = *monitor.control();
        EXPECT_EQ(channel.read(0xE0).value().current, 0x0511);
        // The first read of a transfer gives the payload length in bytes. A length of 56 means 28
        // data words and one final word still follow.
        const std::uint16_t length = channel.read(0xE1).value().current;
        ASSERT_EQ(length, 56u);
        std::vector<std::uint8_t> block;
        std::uint8_t x = 0;
        for (std::size_t i = 0; i < length / 2u; ++i) {
            const std::uint16_t word = channel.read(0xE1).value().current;
            // Words carry the high byte first: 0x1234 stands for the bytes 0x12 and 0x34.
            for (auto b : {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)}) {
                block.push_back(b);
                x ^= b;
            }
        }
        // For an even length the final word holds the XOR of the payload in its high byte and the
        // fixed filler 0x6A below it, so an XOR of 0x5C arrives as 0x5C6A.
        EXPECT_EQ(channel.read(0xE1).value().current, (x << 8) | 0x6A);
        auto info = nyra_sim_tests::ddc_identity_of(block);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->unit_type, c.type);
        EXPECT_EQ(info->active_image, nyra::device::ActiveImage::Image1);
        // The next transfer starts over with the length word.
        EXPECT_EQ(channel.read(0xE1).value().current, 56u);
    }
}

// This preset starts with the display off: the HID device is there, but the host has no monitor
// until the unit is told to enable it.
TEST(BenchPresets, UsbcPresetListsOneUnitAndNoMonitor) {
    orvik_core::VirtualClock clock;
    auto bench = Bench::preset("usbc", clock);
    ASSERT_TRUE(bench) << to_string(bench.error());
    EXPECT_EQ(bench->hid()->enumerate(nyra::sim::kDefaultVendorId).value().size(), 1u);
    EXPECT_TRUE(bench->host()->monitors().empty());
}

TEST(BenchPresets, UnknownPresetIsRefused) {
    auto bench = Bench::preset("vga");
    ASSERT_FALSE(bench);
    // The message has to quote the rejected name, so that a user can see which value was wrong.
    EXPECT_NE(to_string(bench.error()).find("vga"), std::string::npos);
}

// Each refusal has to give the path of the offending member inside the JSON. Only that part of the
// message is compared, so the wording around it may change.
TEST(BenchScenario, BadFieldsAreRefusedNamingTheMember) {
    struct Case {
        std::string_view json;
        std::string_view expected;
    };
    // Misspelt members are refused instead of ignored. The duplicate path is blamed on the second
    // unit, as the first one already has /dev/hidraw-sim0 by default. A fail_exchange of 0 is
    // refused because exchanges are counted from 1.
    const Case cases[] = {
        {R"({"usbc": [{"silicon_id": "one"}]})", "scenario.usbc[0].silicon_id"},
        {R"({"usbc": [{"silicon_idd": 1}]})", "scenario.usbc[0].silicon_idd: unknown member"},
        {R"({"usbc": [{"firmware": [{"major": 16}, {}]}]})", "scenario.usbc[0].firmware[0].major"},
        {R"({"usbc": [{"firmware": [{}]}]})", "scenario.usbc[0].firmware"},
        {R"({"usbc": [{"active_image": "image3"}]})", "scenario.usbc[0].active_image"},
        {R"({"usbc": [{"slots": ["0g"]}]})", "scenario.usbc[0].slots[0]"},
        {R"({"usbc": [{}, {"path": "/dev/hidraw-sim0"}]})", "scenario.usbc[1].path"},
        {R"({"usbc": [{"faults": {"fail_exchange": 0}}]})", "fail_exchange"},
        {R"({"ddc": [{"kind": "vga"}]})", "scenario.ddc[0].kind"},
        {R"({"units": []})", "scenario.units: unknown member"},
        {R"({"usbc": )", "not valid JSON"},
    };
    for (const auto& c : cases) {
        auto bench = Bench::from_scenario(c.json);
        ASSERT_FALSE(bench) << c.json;
        EXPECT_NE(to_string(bench.error()).find(c.expected), std::string::npos)
            << c.json << " gave: " << to_string(bench.error());
    }
}

TEST(BenchScenario, OversizedSlotIsRefused) {
    // Two hex digits make a byte, so 124 digits are 62 bytes, one more than a slot holds.
    const std::string json = R"({"usbc": [{"slots": [")" + std::string(62 * 2, 'a') + R"("]}]})";
    auto bench = Bench::from_scenario(json);
    ASSERT_FALSE(bench);
    EXPECT_NE(to_string(bench.error()).find("at most 61"), std::string::npos)
        << to_string(bench.error());
}

// The receipt is the text in slot 3, the fourth entry. The bytes 72 2d 31 read as r-1 and 72 2d 32
// as r-2.
TEST(BenchScenario, TheMakersRegisterHoldsTheReceiptsItsUnitsWereMadeWith) {
    orvik_core::VirtualClock clock;
    // Receipt slots of text, left empty, never written and not UTF-8, on both transports.
    auto bench = Bench::from_scenario(R"({
        "usbc": [{"slots": [null, null, null, "722d31"]},
                 {"path": "/dev/hidraw-sim1", "monitor": "USB-C-9", "slots": [null, null, null, ""]},
                 {"path": "/dev/hidraw-sim2", "monitor": "USB-C-8"}],
        "ddc": [{"slots": [null, null, null, "c328"]}, {"monitor": "HDMI-7",
                 "slots": [null, null, null, "722d32"]}],
        "services": {"refused_receipts": ["r-2"]}})",
                                      clock);
    ASSERT_TRUE(bench) << to_string(bench.error());
    // Only two of the five units contribute. The empty and the unwritten slot hold no text, and c3
    // 28 is not UTF-8, because c3 must be followed by a byte from 80 to bf.
    EXPECT_EQ(bench->registered_receipts(), (std::vector<std::string>{"r-1", "r-2"}));
    // Refusing a receipt does not take it out of the register: r-2 is in both lists.
    EXPECT_EQ(bench->services().refused_receipts, std::vector<std::string>{"r-2"});
}

// The USB-C unit needs display_enabled to show its monitor at the start, while the DDC unit shows
// one without being asked.
TEST(BenchScenario, UnitsStartWithTheirDisplayEnabledOnTheHost) {
    orvik_core::VirtualClock clock;
    auto bench = Bench::from_scenario(
        R"({"usbc": [{"display_enabled": true, "monitor": "U1"}],
            "ddc": [{"kind": "mdp", "monitor": "DP-3", "serial": 777}]})",
        clock);
    ASSERT_TRUE(bench) << to_string(bench.error());
    EXPECT_TRUE(bench->host()->monitor("U1"));
    EXPECT_TRUE(bench->host()->monitor("DP-3"));
    EXPECT_EQ(bench->ddc_units().size(), 1u);
}

TEST(BenchEnvironment, PicksNothingAPresetOrAScenarioFile) {
    orvik_core::VirtualClock clock;
    // No value and an empty value are both a success that holds no bench, which is different from
    // the error that a wrong value gives.
    EXPECT_FALSE(Bench::from_environment(nullptr, clock).value());
    EXPECT_FALSE(Bench::from_environment("", clock).value());
    auto hdmi = Bench::from_environment("hdmi", clock);
    // Two layers are checked: the call succeeded, and it did produce a bench.
    ASSERT_TRUE(hdmi && *hdmi);
    EXPECT_EQ((*hdmi)->ddc_units().size(), 1u);

    const auto file = std::filesystem::temp_directory_path() /
                      ("nyra_sim_scenario_" +
                       std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".json");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the bench reads it.
    std::ofstream(file) << R"({"usbc": [{}, {}]})";
    auto from_file = Bench::from_environment(file.string().c_str(), clock);
    // Removed ahead of the assertions, so a failing one does not leave the file behind. The bench
    // therefore has to have read it completely by now.
    std::filesystem::remove(file);
    ASSERT_TRUE(from_file) << to_string(from_file.error());
    ASSERT_TRUE(*from_file);
    EXPECT_EQ((*from_file)->usbc_units().size(), 2u);

    auto missing = Bench::from_environment("/nonexistent/scenario.json", clock);
    ASSERT_FALSE(missing);
    // The error names the environment variable, since that is where the user has to correct the
    // value.
    EXPECT_NE(to_string(missing.error()).find("NYRA_SIMULATOR"), std::string::npos);
}

// Records the display events a listener delivers. The callback runs on the listener's thread, so
// events is touched only under the mutex.
class BenchEvents : public ::testing::Test {
  protected:
    using Event = orvik_monitor::DisplayEvent;

    void SetUp() override {
        listener.add_callback([this](Event e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
        });
    }

    // Waits for the listener before locking, because the callback needs the same mutex and would
    // block if it were held here. The events are handed over and cleared, so a call returns only
    // what arrived since the previous one.
    std::vector<Event> seen() {
        listener.sync();
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }

    static std::size_t count(const std::vector<Event>& events, Event e) {
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), e));
    }

    // Declared before the listener, which is constructed with a reference to it.
    orvik_core::VirtualClock clock;
    orvik_monitor::DisplayEventListener listener{clock};
    std::mutex mutex;
    std::vector<Event> events;
};

TEST_F(BenchEvents, EnableAnnouncesTheMonitorAndOneLookupASecondLater) {
    auto bench = Bench::preset("usbc", clock);
    ASSERT_TRUE(bench) << to_string(bench.error());
    // The subscription has to stay alive for the whole test; events stop once it is gone.
    auto announcing = bench->announce_to(listener);
    auto device = bench->hid()->open_path("/dev/hidraw-sim0");
    ASSERT_TRUE(device);
    // Opening the device is not a display change and must raise nothing.
    EXPECT_TRUE(seen().empty());

    // This command enables the display, which makes the unit plug its monitor into the host.
    const std::vector<std::uint8_t> enable{0xE1, 0x07, 0x41, 0, 0, 0, 0, 0};
    ASSERT_TRUE((*device)->write(enable));
    auto first = seen();
    EXPECT_EQ(count(first, Event::MonitorConfigurationChanged), 1u);
    EXPECT_EQ(count(first, Event::DisplayConfigurationLookup), 0u);

    // The lookup is due exactly one second after the change: nothing at 999 ms, one event at 1000
    // ms, and no repeat later.
    clock.advance(999ms);
    EXPECT_TRUE(seen().empty());
    clock.advance(1ms);
    EXPECT_EQ(seen(), std::vector<Event>{Event::DisplayConfigurationLookup});
    clock.advance(5s);
    EXPECT_TRUE(seen().empty());
}

TEST_F(BenchEvents, DdcResetAnnouncesTheMonitorLeavingAndComingBack) {
    auto bench = Bench::preset("hdmi", clock);
    ASSERT_TRUE(bench) << to_string(bench.error());
    auto announcing = bench->announce_to(listener);
    // Seen as a plain channel, the unit offers the same read and write that a host uses.
    auto& unit = static_cast<orvik_monitor::DdcChannel&>(*bench->ddc_units().at(0));
    // Writing 1 to 0xE7 resets the unit, and its monitor leaves the host at once.
    ASSERT_TRUE(unit.write(0xE7, 1));
    auto gone = seen();
    EXPECT_EQ(count(gone, Event::DeviceConfigurationChanged), 1u);
    EXPECT_TRUE(bench->host()->monitors().empty());

    clock.advance(1s);  // the lookup of the departure
    EXPECT_EQ(seen(), std::vector<Event>{Event::DisplayConfigurationLookup});

    clock.advance(1s);            // the unit is back two seconds after the reset
    EXPECT_TRUE(seen().empty());  // nobody has looked yet
    // The first look at the host finds it back and announces it, once.
    EXPECT_EQ(bench->host()->monitors().size(), 1u);
    // A second look finds the monitor already there. The counts of one below would be two if it
    // were announced again.
    EXPECT_EQ(bench->host()->monitors().size(), 1u);
    auto back = seen();
    EXPECT_EQ(count(back, Event::DeviceConfigurationChanged), 1u);
    EXPECT_EQ(count(back, Event::MonitorConfigurationChanged), 1u);
    clock.advance(1s);
    // The return raised two events, yet they share a single lookup.
    EXPECT_EQ(seen(), std::vector<Event>{Event::DisplayConfigurationLookup});
}

TEST(BenchListeners, RemovedOrDeadListenersAreNeverCalled) {
    orvik_core::VirtualClock clock;
    auto bench = Bench::preset("hdmi", clock);
    ASSERT_TRUE(bench) << to_string(bench.error());
    auto& unit = static_cast<orvik_monitor::DdcChannel&>(*bench->ddc_units().at(0));
    // One full departure and return. The look at the monitors belongs to it, since the host
    // announces the return only when somebody looks.
    const auto reset_and_return = [&] {
        ASSERT_TRUE(unit.write(0xE7, 1));
        clock.advance(2s);
        ASSERT_EQ(bench->host()->monitors().size(), 1u);
    };

    std::size_t calls = 0;
    const auto id = bench->host()->add_change_listener([&](auto) { ++calls; });
    reset_and_return();
    EXPECT_EQ(calls, 4u);  // gone (Devices, configuration), back (the same)
    bench->host()->remove_change_listener(id);
    reset_and_return();
    EXPECT_EQ(calls, 4u);

    // A listener removing itself while it runs.
    std::optional<orvik_monitor::sim::SimHost::ListenerId> self;
    std::size_t self_calls = 0;
    // The id is known only after registration, so the callback reads it through the captured
    // optional. That is filled before the first change can occur.
    self = bench->host()->add_change_listener([&](auto) {
        ++self_calls;
        bench->host()->remove_change_listener(*self);
    });
    reset_and_return();
    // A reset brings four announcements; removal during the first has to keep back the other
    // three.
    EXPECT_EQ(self_calls, 1u);

    // A display-event listener that dies with its subscription: the bench's later changes reach
    // nothing (under AddressSanitizer, a call would be a use after free).
    {
        orvik_monitor::DisplayEventListener listener(clock);
        // Declared after the listener and therefore destroyed before it, so the subscription ends
        // while the listener still exists.
        auto announcing = bench->announce_to(listener);
        reset_and_return();
    }
    reset_and_return();

    // A subscription that outlives its bench lets go quietly.
    orvik_monitor::sim::SimHost::Subscription late;
    orvik_monitor::DisplayEventListener listener(clock);
    {
        auto other = Bench::preset("usbc", clock);
        ASSERT_TRUE(other);
        // The bench dies at the end of this block while its subscription lives on outside.
        late = other->announce_to(listener);
    }
    // Ending the subscription now has to cope with a host that no longer exists.
    late.reset();
}

TEST(BenchListeners, DisplayChangeWaitTakesTheSameVirtualTimeEveryRun) {
    // The configurator waits (up to 5 s of the clock) for the host to announce an apply; the
    // bench announces through the listener's thread, yet the wait never depends on when that
    // thread runs.
    std::optional<orvik_core::Duration> first;
    // Repeated to give the thread scheduler a chance to differ. A single run could not show that
    // the time is stable.
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        orvik_core::VirtualClock clock;
        orvik_monitor::DisplayEventListener listener(clock);
        auto bench = Bench::from_file(
            std::filesystem::path(NYRA_SIM_SCENARIOS_DIR) / "two-monitors-extended.json", clock);
        ASSERT_TRUE(bench) << to_string(bench.error());
        auto announcing = bench->announce_to(listener);
        orvik_monitor::DisplayConfigurator configurator(bench->host(), clock);
        // Lets the configurator hear the announcement; the wait inside apply depends on it.
        configurator.listen_to(listener);
        auto config = configurator.query(orvik_monitor::ConfigQuery::ActivePaths);
        ASSERT_TRUE(config);
        ASSERT_FALSE(config->modes.empty());
        // Moves all sources down by the same 10 lines, so the configuration really changes while
        // the monitors keep their places relative to each other.
        for (auto& mode : config->modes) {
            if (mode.kind == orvik_monitor::ModeKind::Source) mode.position_y += 10;
        }
        const auto start = clock.now();
        ASSERT_TRUE(configurator.apply(
            *config, orvik_monitor::kApplyNoOptimization | orvik_monitor::kApplyWaitForChange));
        const auto took = clock.now() - start;
        EXPECT_TRUE(configurator.last_change_announced());
        // Less than the full wait means that the announcement ended it, not the timeout.
        EXPECT_LT(took, orvik_monitor::DisplayConfigurator::kChangeWait);
        // The first run sets the reference that the later runs must match exactly.
        if (!first) first = took;
        EXPECT_EQ(took, *first);
    }
}

}  // namespace
