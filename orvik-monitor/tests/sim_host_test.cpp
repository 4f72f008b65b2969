// Enumeration on the virtual host: scenario loading, the records a monitor reports, the logical
// resolution rules, the manufacturer filter, failures, and the host's change announcements.

#include <algorithm>
#include <cmath>
#include <mutex>

#include <gtest/gtest.h>

#include <edid/builder.hpp>
#include <orvik_logger/logger.hpp>

#include "orvik_monitor/ddc.hpp"
#include "orvik_monitor/display_enumerator.hpp"
#include "orvik_monitor/events.hpp"
#include "orvik_monitor/sim_host.hpp"

namespace orvik_monitor {
namespace {

using orvik_logger::Level;
using orvik_logger::ScopedCapture;
using sim::SimHost;
using sim::SimMonitor;

// Fields not taken as parameters, such as dpi, refresh_hz and control, keep SimMonitor's defaults;
// tests set them on the returned value. Callers adding several monitors pass x themselves, as
// nothing here moves one beside another.
SimMonitor screen(std::string name, std::uint32_t width, std::uint32_t height, std::int32_t x = 0,
                  std::vector<std::uint8_t> edid = {}) {
    SimMonitor m;
    m.name = std::move(name);
    m.width = width;
    m.height = height;
    m.x = x;
    m.edid = std::move(edid);
    return m;
}

// A fixture that does not load is recorded as a failure without ending the test, since EXPECT does
// not return. The empty host handed back instead keeps callers from dereferencing an error; their
// own size and value checks then fail as well.
std::shared_ptr<SimHost> load(const char* name) {
    auto host = SimHost::from_file(std::string(ORVIK_MONITOR_FIXTURES) + "/" + name);
    EXPECT_TRUE(host.has_value()) << (host ? "" : host.error());
    return host ? *host : std::make_shared<SimHost>();
}

// Normalizing shifts the whole desktop so that its leftmost edge lands on 0. Here the shift is
// 1920: the left screen's -1920..0 becomes 0..1920, and the primary's 0..1024 becomes 1920..2944.
TEST(SimHostScenario, TwoMonitorsEnumerateInOrderWithNormalizedRectangles) {
    auto host = load("two_monitors.json");
    const auto monitors = enum_monitors(host);
    ASSERT_TRUE(monitors.has_value());
    ASSERT_EQ(monitors->size(), 2u);
    const HostMonitor& left = (*monitors)[0];
    const HostMonitor& primary = (*monitors)[1];

    EXPECT_EQ(left.desktop_rect(), (Rect{-1920, 0, 0, 1080}));
    EXPECT_EQ(left.normalized_rect(), (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(primary.normalized_rect(), (Rect{1920, 0, 2944, 768}));
    EXPECT_EQ(left.vendor_info(), (VendorInfo{"DEL", 16534, 42, 12, 2019}));
    EXPECT_EQ(primary.product_name(), "Screen A");
    // per_monitor: 1920 / (144 / 96) = 1280.
    EXPECT_EQ(left.logical_resolution(), (Size2{1280, 720}));
    // The size in brackets is the logical resolution, not the 1920x1080 of the native mode, and
    // the leading number is the monitor's index.
    EXPECT_EQ(left.description(), "0. Desk 24 [1280x720] (Virtual display adapter)");
    EXPECT_EQ(left.native_mode(), (ModeTriple{1920, 1080, 60}));
    EXPECT_DOUBLE_EQ(left.scale().x, 1.5);
    // Logical pixels per inch: 400 mm is about 15.75 inches, so 1024 pixels give about 65.02. The
    // tolerance leaves room for a different order of the floating-point divisions.
    EXPECT_NEAR(primary.logical_density().x, 1024 / (400 / 25.4), 1e-9);
    EXPECT_EQ(primary.output().output_index, 1u);
}

// Each scenario carries a single fault, and the expected text is matched as a substring, so the
// wording around it may change without breaking the test.
TEST(SimHostScenario, MalformedScenariosNameTheirFault) {
    struct Case {
        const char* text;
        const char* fault;
    };
    const Case cases[] = {
        {"[1, 2]", "not a JSON object"},
        {R"({"monitors": [{"size": [1, 2]}]})", "monitor without a name"},
        {R"({"monitors": [{"name": "A", "edid": {"vendor": "zz"}}]})", "A: edid"},
        {R"({"monitors": [{"name": "A", "edid_hex": "00f"}]})", "odd number"},
        {R"({"monitors": [{"name": "A", "size": "big"}]})", "scenario:"},
    };
    for (const auto& c : cases) {
        const auto host = SimHost::from_json(c.text);
        // ASSERT rather than EXPECT: a scenario that loaded would have no error() to read on the
        // next line.
        ASSERT_FALSE(host.has_value()) << c.text;
        EXPECT_NE(host.error().find(c.fault), std::string::npos) << host.error();
    }
}

// Logical resolution of a 1920x1080 desktop at 144 DPI effective.
TEST(SimHostLogicalResolution, FollowsTheAwarenessAndTheOutputCount) {
    struct Case {
        const char* awareness;
        bool second_output;
        Size2 expected;
        bool warns;
    };
    // At 144 DPI the scale is 1.5, so a scaled result is 1920 / 1.5 = 1280 by 1080 / 1.5 = 720.
    // "per_monitor" scales with one output or two, "system" only while there is a single output,
    // and "unaware" not at all. An unrecognised name falls back to the unscaled size and is the
    // one case that warns.
    const Case cases[] = {
        {"unaware", false, {1920, 1080}, false},   {"per_monitor", false, {1280, 720}, false},
        {"per_monitor", true, {1280, 720}, false}, {"system", false, {1280, 720}, false},
        {"system", true, {1920, 1080}, false},     {"bogus", false, {1920, 1080}, true},
    };
    for (const auto& c : cases) {
        // Names the failing case in the output, as every row runs through the same assertions.
        SCOPED_TRACE(std::string(c.awareness) + (c.second_output ? " two outputs" : ""));
        auto host = std::make_shared<SimHost>();
        host->set_dpi_awareness(c.awareness);
        SimMonitor m = screen("SIM-1", 1920, 1080);
        // One pair differs from the others on purpose of the check: a result computed from 92
        // would be about 2003 wide (1920 / (92 / 96)) and could not pass for 1280.
        m.dpi = Dpi{{144, 144}, {144, 144}, {92, 92}, {144, 144}};
        host->add_monitor(m);
        // Placed at x = 1920, the right edge of the first screen, so the two do not overlap and
        // the first stays at the front of the list.
        if (c.second_output) host->add_monitor(screen("SIM-2", 800, 600, 1920));
        // Starts before the enumeration and lasts through the reads below, so the warning is
        // caught whichever of them logs it.
        ScopedCapture capture;
        const auto monitors = enum_monitors(host);
        ASSERT_TRUE(monitors.has_value());
        EXPECT_EQ(monitors->front().logical_resolution(), c.expected);
        EXPECT_EQ(monitors->front().dpi_awareness(), c.warns ? "unknown" : c.awareness);
        // Compared with c.warns instead of merely expected, so the test also fails when a
        // recognised awareness logs the warning.
        EXPECT_EQ(capture.contains("orvik_monitor::monitor", Level::Warn,
                                   "DPI awareness: unknown; That's unexpected...defaulting "
                                   "logical_resolution to screen_dimensions"),
                  c.warns);
    }
}

TEST(SimHostMonitor, FallbacksWithoutAUsableEdid) {
    auto host = std::make_shared<SimHost>();
    host->add_monitor(screen("NOEDID", 800, 600));
    // 128 bytes is the length of an EDID base block, so the size is right and the content is
    // wrong: the fixed header is missing, and the bytes sum to 128 * 17 = 2176, which is not a
    // multiple of 256 as the checksum demands.
    std::vector<std::uint8_t> garbage(128, 0x11);
    host->add_monitor(screen("GARBAGE", 800, 600, 800, garbage));
    edid::EdidBuilder nameless;  // a valid EDID without a monitor-name descriptor
    host->add_monitor(
        screen("NAMELESS", 800, 600, 1600, {nameless.bytes().begin(), nameless.bytes().end()}));

    ScopedCapture capture;
    const auto monitors = enum_monitors(host);
    ASSERT_TRUE(monitors.has_value());
    ASSERT_EQ(monitors->size(), 3u);
    EXPECT_EQ((*monitors)[0].product_name(), "Monitor 0");
    EXPECT_EQ((*monitors)[0].physical_size(), Size2{});
    EXPECT_EQ((*monitors)[1].product_name(), "Monitor 1");
    // The log checks follow the reads they belong to; moving one above its read could look for a
    // line that has not been written yet.
    EXPECT_TRUE(capture.contains_text("Failed to parse EDID for product name: "));
    EXPECT_EQ((*monitors)[1].vendor_info(), VendorInfo{});
    EXPECT_TRUE(capture.contains_text("using default VendorInfo"));
    EXPECT_EQ((*monitors)[1].physical_size(), Size2{});
    EXPECT_TRUE(capture.contains_text("Error fetching dimensions/timings: "));
    // A parsed EDID without a name gives "Unknown", while an absent or unparsable one gives
    // "Monitor" and the index. Callers can tell the two cases apart by this.
    EXPECT_EQ((*monitors)[2].product_name(), "Unknown");
    // No physical size: the densities are not finite.
    EXPECT_FALSE(std::isfinite((*monitors)[0].logical_density().x));
}

TEST(SimHostMonitor, DefaultRefreshRateWarnsOnEveryRead) {
    auto host = std::make_shared<SimHost>();
    SimMonitor m = screen("SIM-1", 800, 600);
    m.refresh_hz = 1;
    host->add_monitor(m);
    const auto monitors = enum_monitors(host);
    ASSERT_TRUE(monitors.has_value());
    // Started only after the enumeration, so anything logged there stays out of the count below.
    ScopedCapture capture;
    (void)monitors->front().current_mode();
    (void)monitors->front().screen_dimensions();
    const auto lines = capture.lines();
    // Exactly two lines for two reads: remembering the mode, or warning once per monitor, would
    // change the count.
    EXPECT_EQ(std::ranges::count_if(
                  lines,
                  [](const auto& l) {
                      return l.message ==
                             "dmDisplayFrequency indicates hardware default refresh rate";
                  }),
              2);
}

TEST(SimHostMonitor, ConnectionFollowsTheHostAndControlIsHandedOver) {
    auto host = load("two_monitors.json");
    auto monitors = enum_monitors(host);
    ASSERT_TRUE(monitors.has_value());
    EXPECT_TRUE((*monitors)[1].is_connected());
    EXPECT_EQ((*monitors)[1].control(), nullptr);
    // Removed after the enumeration, so the checks below show that an existing HostMonitor follows
    // the host's present state, and that its neighbour is unaffected.
    ASSERT_TRUE(host->remove_monitor("SIM-2"));
    EXPECT_FALSE((*monitors)[1].is_connected());
    EXPECT_TRUE((*monitors)[0].is_connected());
}

// A channel that answers nothing; only its identity matters here.
class SilentChannel final : public DdcChannel {
  protected:
    std::expected<VcpValue, DdcError> get_vcp(std::uint8_t) override { return VcpValue{}; }
    std::expected<void, DdcError> set_vcp(std::uint8_t, std::uint16_t) override { return {}; }
    std::expected<std::string, DdcError> capabilities_string() override { return ""; }
};

// The virtual host, counting the channels it is asked to open.
class CountingOpens final : public DisplayBackend {
  public:
    explicit CountingOpens(std::shared_ptr<SimHost> host) : host_(std::move(host)) {}
    std::expected<HostOutputs, MonitorError> read_outputs() override {
        return host_->read_outputs();
    }
    bool is_connected(std::uint64_t handle) override { return host_->is_connected(handle); }
    std::shared_ptr<DdcChannel> open_control(const OutputInfo& output) override {
        std::lock_guard lock(mutex_);
        // Recorded before the call is forwarded, so an attempt that yields no channel counts too;
        // the test below relies on this for SIM-2.
        opened_.push_back(output.device_name);
        return host_->open_control(output);
    }
    std::expected<std::vector<LayoutOutput>, std::string> read_layout() override {
        return host_->read_layout();
    }
    std::expected<void, ConfigError> apply_layout(std::span<const Placement> placements,
                                                  std::uint32_t options) override {
        return host_->apply_layout(placements, options);
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

  private:
    std::shared_ptr<SimHost> host_;
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

TEST(SimHostMonitor, ChannelIsOpenedOnFirstUseOnlyAndSharedByCopies) {
    auto host = std::make_shared<SimHost>();
    auto channel = std::make_shared<SilentChannel>();
    SimMonitor with_channel = screen("SIM-1", 800, 600);
    with_channel.control = channel;
    host->add_monitor(with_channel);
    host->add_monitor(screen("SIM-2", 800, 600, 800));
    auto backend = std::make_shared<CountingOpens>(host);

    auto monitors = enum_monitors(backend);
    ASSERT_TRUE(monitors.has_value());
    ASSERT_EQ(monitors->size(), 2u);
    EXPECT_TRUE(backend->opened().empty()) << "enumeration must not open any channel";

    // Copied before control() is first called. Had the copy been made afterwards, it could simply
    // have inherited an opened channel, and the test would not show that both share one opening.
    const HostMonitor copy = (*monitors)[0];
    EXPECT_EQ((*monitors)[0].control(), channel);
    EXPECT_EQ(copy.control(), channel);
    // Asked twice on purpose: a null answer has to be remembered like a channel, otherwise SIM-2
    // would appear twice in opened().
    EXPECT_EQ((*monitors)[1].control(), nullptr);
    EXPECT_EQ((*monitors)[1].control(), nullptr);
    // One open per monitor, whatever the number of copies and calls; a monitor without a
    // channel is not asked again.
    EXPECT_EQ(backend->opened(), (std::vector<std::string>{"SIM-1", "SIM-2"}));
}

TEST(SimHostManufacturer, FiltersByVendorAndPassesErrorsThrough) {
    auto host = load("two_monitors.json");
    auto zkr = monitors_with_manufacturer(host, "ZKR");
    ASSERT_TRUE(zkr.has_value());
    ASSERT_EQ(zkr->size(), 1u);
    EXPECT_EQ(zkr->front().device_name(), "SIM-2");
    // The index is the one from the full enumeration, not the position in the filtered list, where
    // this monitor is at 0.
    EXPECT_EQ(zkr->front().index(), 1u);

    host->remove_monitor("SIM-2");
    zkr = monitors_with_manufacturer(host, "ZKR");
    ASSERT_TRUE(zkr.has_value());
    // No match is an empty list and not an error; the error is kept for a failed enumeration, as
    // below.
    EXPECT_TRUE(zkr->empty());

    host->fail_enumeration("GetDpiForMonitor failed");
    zkr = monitors_with_manufacturer(host, "ZKR");
    ASSERT_FALSE(zkr.has_value());
    EXPECT_EQ(zkr.error(), MonitorError::enumeration_failure("GetDpiForMonitor failed"));
}

TEST(SimHostAge, RunsOnTheGivenClock) {
    orvik_core::VirtualClock clock;
    auto host = load("two_monitors.json");
    const auto monitors = enum_monitors(host, clock);
    ASSERT_TRUE(monitors.has_value());
    // The virtual clock moves only when advanced, so the age can be compared exactly instead of
    // within a tolerance.
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(monitors->front().age(), std::chrono::seconds(3));
}

TEST(SimHostPresence, AMonitorThatLeftIsBackFromItsInstantOnTheClock) {
    orvik_core::VirtualClock clock;
    auto host = std::make_shared<SimHost>();
    host->set_clock(clock);
    std::vector<sim::SimChange> changes;
    const auto id = host->add_change_listener([&](sim::SimChange c) { changes.push_back(c); });
    host->add_monitor(screen("SIM-1", 1024, 768));
    host->add_monitor(screen("SIM-2", 800, 600));
    // Kept from before the departure, to show later that it no longer counts as connected and is
    // not what the first output carries after the return.
    const auto handle = host->read_outputs().value().outputs.at(0).handle;
    // Drops what adding the two monitors announced, so the next comparison sees the departure
    // alone.
    changes.clear();

    ASSERT_TRUE(host->leave_until("SIM-1", clock.now() + std::chrono::seconds(2)));
    EXPECT_EQ(changes,
              (std::vector{sim::SimChange::Devices, sim::SimChange::DisplayConfiguration}));
    // Away from every read until the instant.
    clock.advance(std::chrono::seconds(2) - std::chrono::nanoseconds(1));
    // One nanosecond short of the two seconds, so the monitor must still be missing; the last
    // nanosecond is added further down to pin the boundary.
    EXPECT_FALSE(host->monitor("SIM-1"));
    EXPECT_EQ(host->monitors().size(), 1u);
    EXPECT_EQ(host->read_outputs().value().outputs.size(), 1u);
    EXPECT_EQ(host->read_layout().value().size(), 1u);
    EXPECT_FALSE(host->is_connected(handle));
    const Placement on{"SIM-1", true, 0, 0, 1024, 768};
    // A placement naming an absent monitor is refused, even though the host still expects that
    // monitor back.
    EXPECT_FALSE(host->apply_layout(std::span(&on, 1), 0));
    changes.clear();

    // The first read at the instant finds it back, plugged in anew, and announces it once.
    clock.advance(std::chrono::nanoseconds(1));
    // Advancing the clock does not itself bring the monitor back to the caller's view; this read
    // does, which is why the announcements are checked after it.
    const auto outputs = host->read_outputs().value().outputs;
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_NE(outputs[0].handle, handle);
    EXPECT_TRUE(host->monitor("SIM-1"));
    EXPECT_EQ(changes,
              (std::vector{sim::SimChange::Devices, sim::SimChange::DisplayConfiguration}));
    host->remove_change_listener(id);

    // Without a clock nothing comes back.
    auto clockless = std::make_shared<SimHost>();
    clockless->add_monitor(screen("SIM-1", 1024, 768));
    ASSERT_TRUE(clockless->leave_until("SIM-1", orvik_core::Instant{}));
    EXPECT_TRUE(clockless->monitors().empty());
    // A name the host does not know returns false, unlike the successful departure above.
    EXPECT_FALSE(clockless->leave_until("SIM-9", orvik_core::Instant{}));
}

TEST(SimHostEvents, ChangesAreRaisedOnTheListener) {
    orvik_core::VirtualClock clock;
    DisplayEventListener listener(clock);
    std::mutex mutex;
    std::vector<DisplayEvent> events;
    // The callback and the test body share `events`, so both take the mutex.
    listener.add_callback([&](DisplayEvent e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
    });
    auto host = std::make_shared<SimHost>();
    // Held in a local for the rest of the test, and made before the first monitor is added so that
    // this change is announced too.
    auto announcing = host->announce_to(listener);

    host->add_monitor(screen("SIM-1", 1024, 768));
    const Placement moved{"SIM-1", true, 0, 0, 800, 600};
    ASSERT_TRUE(host->apply_layout(std::span(&moved, 1), 0).has_value());
    // Waits for the listener before the events are read. It has to come before the lock below,
    // because the callback needs the same mutex to finish.
    listener.sync();
    std::lock_guard lock(mutex);
    // The listener's own one-second lookup is not this host's business.
    std::erase(events, DisplayEvent::DisplayConfigurationLookup);
    // Plugging in SIM-1 accounts for the device change and the first monitor change; the layout
    // going from 1024x768 to 800x600 adds the second monitor change.
    EXPECT_EQ(events, (std::vector<DisplayEvent>{DisplayEvent::DeviceConfigurationChanged,
                                                 DisplayEvent::MonitorConfigurationChanged,
                                                 DisplayEvent::MonitorConfigurationChanged}));
}

}  // namespace
}  // namespace orvik_monitor
