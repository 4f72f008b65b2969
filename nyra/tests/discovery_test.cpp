// Discovery and opening on a virtual host: which monitors and HID devices become candidates, the
// monitor search, the managers' lists and their events, the failures of an open, and which
// firmware version an opened unit runs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/ddc.hpp>
#include <orvik_monitor/events.hpp>
#include <orvik_monitor/sim_host.hpp>

#include "nyra/device/device.hpp"
#include "nyra/device/manager.hpp"
#include "nyra_test_support/fake_hid.hpp"

namespace nyra::device {
namespace {

using namespace std::chrono_literals;
using nyra::hid::FakeHidApi;
using nyra::hid::HidDeviceInfo;
using orvik_logger::Level;
using orvik_logger::ScopedCapture;
using orvik_monitor::DisplayEvent;
using orvik_monitor::sim::SimHost;

// device_host() passes this on as the vendor ID to look for, so fake HID entries count as USB-C
// units only when they carry it.
constexpr std::uint16_t kVendor = 0x2e8a;
// Log checks name the target as well as the text, which keeps the lines of the two transports
// apart.
constexpr std::string_view kDdcTarget = "nyra::device::ddc";
constexpr std::string_view kUsbcTarget = "nyra::device::usbc";

// The vendor and product strings are what the candidate filter goes by; the output name only tells
// the monitors apart.
struct Screen {
    std::string name;    // output name
    std::string vendor;  // EDID manufacturer
    std::string product;
    std::uint32_t serial = 0;
};

// Doubled braces come out as single ones in the JSON. Monitors stand side by side, so position 2
// starts at x = 2048. The strings go in unescaped and must not contain quotes or backslashes.
std::string monitor_json(const Screen& s, int position) {
    return fmt::format(
        R"({{"name": "{}", "position": [{}, 0], "size": [1024, 768],
             "edid": {{"vendor": "{}", "serial": {}, "name": "{}"}}}})",
        s.name, position * 1024, s.vendor, s.serial, s.product);
}

// The position in the list becomes the position on the desktop. If the JSON is refused, the test
// is marked as failed and an empty host is returned, so callers can dereference the result without
// a check.
std::shared_ptr<SimHost> host_with(const std::vector<Screen>& screens) {
    std::string monitors;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (i != 0) monitors += ",";
        monitors += monitor_json(screens[i], static_cast<int>(i));
    }
    auto host = SimHost::from_json(fmt::format(R"({{"monitors": [{}]}})", monitors));
    EXPECT_TRUE(host.has_value()) << (host ? "" : host.error());
    return host ? *host : std::make_shared<SimHost>();
}

// The serial number comes from the last character of the path: /dev/hidraw3 gives S-3. The path
// must not be empty, since size() - 1 would wrap around and substr would throw. Equal arguments
// give equal entries, which lets tests rebuild an entry to compare with.
HidDeviceInfo hid_entry(std::string path, std::uint16_t vendor, std::uint16_t product,
                        int interface_number = 0) {
    HidDeviceInfo info;
    info.path = std::move(path);
    info.vendor_id = vendor;
    info.product_id = product;
    info.serial_number = "S-" + info.path.substr(info.path.size() - 1);
    info.usage_page = 0xFF00;
    info.usage = 1;
    info.interface_number = interface_number;
    return info;
}

// A candidate of the other transport becomes 0 instead of being skipped, so the result keeps the
// length and order of the list.
std::vector<std::uint32_t> ddc_serials(const std::vector<DeviceCandidate>& list) {
    std::vector<std::uint32_t> out;
    for (const auto& c : list) {
        const auto* ddc = std::get_if<DdcCandidate>(&c.transport);
        out.push_back(ddc != nullptr ? ddc->primary_serial : 0);
    }
    return out;
}

// The counterpart of ddc_serials: a DDC candidate stays in its place as (ddc), which makes the
// order of a mixed list visible.
std::vector<std::string> usbc_paths(const std::vector<DeviceCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) {
        const auto* usbc = std::get_if<UsbcCandidate>(&c.transport);
        out.push_back(usbc != nullptr ? usbc->hid.path : "(ddc)");
    }
    return out;
}

// Counts lines from any target, unlike the capture.contains() checks, and needs only the start of
// the message to match.
std::size_t count_lines(const ScopedCapture& capture, Level level, std::string_view prefix) {
    const auto lines = capture.lines();
    return static_cast<std::size_t>(std::ranges::count_if(
        lines, [&](const auto& l) { return l.level == level && l.message.starts_with(prefix); }));
}

// Both the dead channel and the expected probe error are built from this, so the text the test
// expects follows the text the channel reports.
orvik_monitor::DdcError no_reply() {
    return orvik_monitor::DdcError{orvik_monitor::DdcError::Kind::NullMessage, 0, 0, "no reply"};
}

// A DDC/CI channel that never answers (a monitor whose bus is there but whose unit is not).
class DeadChannel final : public orvik_monitor::DdcChannel {
  protected:
    std::expected<orvik_monitor::VcpValue, orvik_monitor::DdcError> get_vcp(std::uint8_t) override {
        return std::unexpected(no_reply());
    }
    std::expected<void, orvik_monitor::DdcError> set_vcp(std::uint8_t, std::uint16_t) override {
        return std::unexpected(no_reply());
    }
    // Only the VCP calls fail. This request succeeds with an empty string, so a caller cannot
    // recognise the dead unit by an error from here.
    std::expected<std::string, orvik_monitor::DdcError> capabilities_string() override {
        return "";
    }
};

// The virtual host whose first `failures` enumerations fail, counting every enumeration.
class FlakyHost final : public orvik_monitor::DisplayBackend {
  public:
    FlakyHost(std::shared_ptr<SimHost> host, int failures)
        : host_(std::move(host)), failures_(failures) {}
    std::expected<orvik_monitor::HostOutputs, orvik_monitor::MonitorError> read_outputs() override {
        // Counted before the failure check, so reads() includes the attempts that failed.
        ++reads_;
        // With 2 failures, the first and second reads fail and the third reaches the wrapped host.
        // The other methods pass straight through.
        if (failures_ > 0) {
            --failures_;
            return std::unexpected(
                orvik_monitor::MonitorError::enumeration_failure("display server gone"));
        }
        return host_->read_outputs();
    }
    bool is_connected(std::uint64_t handle) override { return host_->is_connected(handle); }
    std::shared_ptr<orvik_monitor::DdcChannel> open_control(
        const orvik_monitor::OutputInfo& output) override {
        return host_->open_control(output);
    }
    std::expected<std::vector<orvik_monitor::LayoutOutput>, std::string> read_layout() override {
        return host_->read_layout();
    }
    std::expected<void, orvik_monitor::ConfigError> apply_layout(
        std::span<const orvik_monitor::Placement> placements, std::uint32_t options) override {
        return host_->apply_layout(placements, options);
    }
    int reads() const { return reads_; }

  private:
    std::shared_ptr<SimHost> host_;
    // The counters are atomic so that a test can call reads() while another thread enumerates.
    std::atomic<int> failures_;
    std::atomic<int> reads_{0};
};

class Discovery : public ::testing::Test {
  protected:
    // Takes the display and HID objects as they are at the time of the call. A test that replaces
    // display_ or hid_ must do so first, because an earlier DeviceHost keeps the old ones. The
    // clock is a pointer into the fixture and must not be used after it is gone.
    DeviceHost device_host() {
        DeviceHost h;
        h.display = display_;
        h.hid = hid_;
        h.usb_vendor_id = kVendor;
        h.clock = &clock_;
        return h;
    }

    // Searches wait on this clock, so tests can check the exact time slept.
    orvik_core::VirtualClock clock_;
    std::shared_ptr<SimHost> display_ = std::make_shared<SimHost>();
    std::shared_ptr<FakeHidApi> hid_ = std::make_shared<FakeHidApi>();
};

// ---- candidates --------------------------------------------------------------------------------

TEST_F(Discovery, OnlyZkrMonitorsNamedExactlyLikeADdcUnitAreDdcCandidates) {
    // The serials number the rows, so the expected result 1 and 6 reads as the first and sixth
    // monitor. Rows 3 and 4 differ from an accepted name only in case, and row 7 only by a
    // trailing character.
    display_ = host_with({
        {"HDMI-1", "ZKR", "Nyra Zero", 1},
        {"HDMI-2", "ZKR", "Nyra USBC", 2},  // a USB-C unit's monitor: reached over HID
        {"HDMI-3", "ZKR", "nyra zero", 3},
        {"HDMI-4", "ZKR", "Nyra display", 4},
        {"HDMI-5", "DEL", "Nyra Zero", 5},  // right name, other maker
        {"HDMI-6", "ZKR", "Nyra Display", 6},
        {"HDMI-7", "ZKR", "Nyra Zero2", 7},
    });
    auto list = ddc_candidates(device_host());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(ddc_serials(*list), (std::vector<std::uint32_t>{1, 6}));
    for (const auto& c : *list) {
        const auto& ddc = std::get<DdcCandidate>(c.transport);
        // A candidate found by enumeration carries one serial in both fields; they differ only
        // when something changes one later.
        EXPECT_EQ(ddc.primary_serial, ddc.secondary_serial);
        EXPECT_EQ(c.plugged_in_type(), UnitType::Hdmi);
    }

    display_->fail_enumeration("no outputs");
    auto failed = ddc_candidates(device_host());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(orvik_monitor::to_string(failed.error()), "no outputs");
}

TEST_F(Discovery, EveryHidDeviceOfTheMakersVendorIdIsAUsbcCandidate) {
    // The second entry differs in vendor alone, so its absence from the list shows that the vendor
    // ID is what decides. The interface numbers 0, 2 and -1 are all accepted.
    hid_->add(hid_entry("/dev/hidraw1", kVendor, 0x0003, 0));
    hid_->add(hid_entry("/dev/hidraw2", 0x1234, 0x0003, 0));   // other maker, same product ID
    hid_->add(hid_entry("/dev/hidraw3", kVendor, 0xBEEF, 2));  // any product, any interface
    hid_->add(hid_entry("/dev/hidraw4", kVendor, 0x0000, -1));

    ScopedCapture capture;
    auto list = usbc_candidates(device_host());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(usbc_paths(*list),
              (std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw3", "/dev/hidraw4"}));
    // The whole description travels in the candidate.
    EXPECT_EQ(std::get<UsbcCandidate>((*list)[1].transport).hid,
              hid_entry("/dev/hidraw3", kVendor, 0xBEEF, 2));
    EXPECT_TRUE(capture.contains(kUsbcTarget, Level::Trace, "Checking available USBC devices"));
    EXPECT_TRUE(capture.contains(kUsbcTarget, Level::Trace, "acquired hidapi, querying"));

    // The caller gets a fixed message here, not the library's text, whereas the display side
    // passes on the host's own reason.
    hid_->fail_next_enumerate("hid_enumerate failed");
    auto failed = usbc_candidates(device_host());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Failed to refresh HID devices");

    // Without the HID library no USB-C unit can be reached: nothing to list, not an error.
    DeviceHost no_hid = device_host();
    no_hid.hid = nullptr;
    auto none = usbc_candidates(no_hid);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST_F(Discovery, DescribeNamesTheSerialsOrThePath) {
    // ddc() sets both serials to the same number. Changing the primary one makes them differ, and
    // the description then names both, primary first.
    DeviceCandidate moved_serial = DeviceCandidate::ddc(10000);
    std::get<DdcCandidate>(moved_serial.transport).primary_serial = 10001;
    HidDeviceInfo no_serial = hid_entry("/dev/hidraw3", kVendor, 3);
    // Without a serial number, the part in parentheses is left out entirely.
    no_serial.serial_number.clear();
    const std::pair<DeviceCandidate, std::string_view> cases[] = {
        {DeviceCandidate::ddc(10000), "DDC serial 10000"},
        {moved_serial, "DDC serials 10001 || 10000"},
        {DeviceCandidate::usbc(hid_entry("/dev/hidraw3", kVendor, 3)),
         "USB-C /dev/hidraw3 (serial S-3)"},
        {DeviceCandidate::usbc(no_serial), "USB-C /dev/hidraw3"},
    };
    for (const auto& [candidate, text] : cases) EXPECT_EQ(describe(candidate), text);
}

// ---- monitor search ----------------------------------------------------------------------------

TEST_F(Discovery, ShortSearchStillScansOnceAndFindsAPresentMonitor) {
    // The timeout is shorter than the 500 ms between scans, so only a scan made before any wait
    // can succeed, hence the zero sleep time. With no serial given, a unit named Nyra USBC is
    // accepted too, although it is never a DDC candidate.
    display_ = host_with({{"HDMI-1", "DEL", "Desk", 1}, {"HDMI-2", "ZKR", "Nyra USBC", 77}});
    auto found = search_for_monitor(device_host(), std::nullopt, 100ms);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->vendor_info().serial, 77u);
    EXPECT_EQ(clock_.total_slept(), 0ns);
}

TEST_F(Discovery, SearchWithASerialIgnoresOtherUnitsAndTimesOut) {
    // Both units have the same maker and name, so the serial alone can tell them apart.
    display_ = host_with({{"HDMI-1", "ZKR", "Nyra Zero", 1}, {"HDMI-2", "ZKR", "Nyra Zero", 2}});

    auto second = search_for_monitor(device_host(), 2u, 2s);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->device_name(), "HDMI-2");

    // The clock runs on through the whole test, so the time is measured from here.
    const auto start = clock_.now();
    auto missing = search_for_monitor(device_host(), 3u, 2s);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Search timeout, no Nyra detected");
    // Scans 500 ms apart until a scan ends after the timeout: at 0, 0.5, 1, 1.5, 2 and 2.5 s.
    EXPECT_EQ(clock_.now() - start, 2500ms);
}

TEST_F(Discovery, SearchCountsAFailedEnumerationAsAnEmptyScan) {
    // Two failed scans come before the good one: three reads with two waits of 500 ms between
    // them, which is the 1 s of sleep checked below. Each failure must also leave one warning.
    auto flaky = std::make_shared<FlakyHost>(host_with({{"HDMI-1", "ZKR", "Nyra Zero", 5}}), 2);
    DeviceHost host = device_host();
    host.display = flaky;

    ScopedCapture capture;
    auto found = search_for_monitor(host, 5u, 10s);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(flaky->reads(), 3);
    EXPECT_EQ(clock_.total_slept(), 1s);
    EXPECT_EQ(count_lines(capture, Level::Warn, "Monitor enumeration failed during the search: "),
              2u);

    // A host that never enumerates ends in the ordinary timeout.
    auto broken = std::make_shared<FlakyHost>(std::make_shared<SimHost>(), 1000);
    // A 1 s search with 500 ms between scans makes far fewer than 1000 attempts, so none of them
    // succeeds.
    host.display = broken;
    auto none = search_for_monitor(host, std::nullopt, 1s);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "Search timeout, no Nyra detected");
}

// ---- managers ----------------------------------------------------------------------------------

class Managers : public Discovery {
  protected:
    // Every manager test starts with one DDC unit and one USB-C unit already present.
    Managers() {
        display_ = host_with({{"HDMI-1", "ZKR", "Nyra Zero", 1}});
        hid_->add(hid_entry("/dev/hidraw1", kVendor, 3));
    }
    // Plugs in one more unit of each kind.
    void plug_more() {
        // A throwaway host is built only to turn the JSON into a monitor description, which is
        // then added to the real one. The temporary lives until the end of this statement, long
        // enough for the dereference.
        display_->add_monitor(*host_with({{"HDMI-2", "ZKR", "Nyra Zero", 2}})->monitor("HDMI-2"));
        hid_->add(hid_entry("/dev/hidraw2", kVendor, 3));
    }
    // Tests look at the lists as soon as this returns, so the event must have been dealt with by
    // then; sync() is there for that.
    void raise(DisplayEvent event) {
        listener_.raise(event);
        listener_.sync();
    }

    // As a member of the derived fixture it is built after clock_ and destroyed before it, so its
    // reference to the clock stays valid. It also outlives the lists that tests create as locals.
    orvik_monitor::DisplayEventListener listener_{clock_};
};

TEST_F(Managers, ListsAreRebuiltOnChangeEventsAndKeptOnPowerEvents) {
    // Sleep and Resume must leave the cached list alone even though the hardware has changed in
    // the meantime.
    struct Case {
        DisplayEvent event;
        bool rebuilt;
    };
    const Case cases[] = {
        {DisplayEvent::Sleep, false},
        {DisplayEvent::Resume, false},
        {DisplayEvent::MonitorConfigurationChanged, true},
        {DisplayEvent::DeviceConfigurationChanged, true},
        {DisplayEvent::DisplayConfigurationLookup, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(orvik_monitor::debug(c.event)));
        // plug_more() changed the hosts in the previous round, so each case starts with new ones.
        // They must be replaced before the lists are created, because device_host() hands over the
        // current objects.
        display_ = host_with({{"HDMI-1", "ZKR", "Nyra Zero", 1}});
        hid_ = std::make_shared<FakeHidApi>();
        hid_->add(hid_entry("/dev/hidraw1", kVendor, 3));
        // Both lists end with the loop body, so the next event reaches only the lists of its own
        // round.
        CandidateList ddc(ddc_source(), device_host(), &listener_);
        CandidateList usbc(usbc_source(), device_host(), &listener_);
        ASSERT_EQ(ddc_serials(ddc.candidates()), (std::vector<std::uint32_t>{1}));
        ASSERT_EQ(usbc_paths(usbc.candidates()), (std::vector<std::string>{"/dev/hidraw1"}));

        // Plugging in changes the hosts but not the lists. Whether the second unit shows up, 2
        // entries instead of 1, depends on the event alone.
        plug_more();
        raise(c.event);
        EXPECT_EQ(ddc.candidates().size(), c.rebuilt ? 2u : 1u);
        EXPECT_EQ(usbc.candidates().size(), c.rebuilt ? 2u : 1u);
    }
}

TEST_F(Managers, FailedRefreshKeepsTheOldListAndSaysWhy) {
    // The lists are filled here while both hosts still work, which gives the old content that has
    // to survive.
    CandidateList ddc(ddc_source(), device_host(), &listener_);
    CandidateList usbc(usbc_source(), device_host(), &listener_);

    // The display failure lasts until it is lifted with an empty text further down. The HID
    // failure covers one enumeration and needs no reset.
    display_->fail_enumeration("display server gone");
    hid_->fail_next_enumerate("hid_enumerate failed");
    // The units are added while reading fails, so the kept lists really differ from what is
    // plugged in.
    plug_more();
    ScopedCapture capture;
    raise(DisplayEvent::DeviceConfigurationChanged);

    EXPECT_EQ(ddc_serials(ddc.candidates()), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(usbc_paths(usbc.candidates()), (std::vector<std::string>{"/dev/hidraw1"}));
    // The DDC message ends with the host's own reason. Both messages name the event that set off
    // the refresh.
    EXPECT_TRUE(
        capture.contains(kDdcTarget, Level::Error,
                         "Failed to enumerate monitors after a DeviceConfigurationChanged event: "
                         "display server gone"));
    EXPECT_TRUE(
        capture.contains(kUsbcTarget, Level::Error,
                         "Failed to refresh HID devices after a DeviceConfigurationChanged event"));

    // The next change that can be read brings the list up to date.
    display_->fail_enumeration("");
    raise(DisplayEvent::MonitorConfigurationChanged);
    EXPECT_EQ(ddc_serials(ddc.candidates()), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(usbc_paths(usbc.candidates()),
              (std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw2"}));
}

TEST_F(Managers, FailedEnumerationAtCreationStartsEmpty) {
    // The failure is in place before the list exists. Creation must still succeed, with an empty
    // list and no first candidate, and the list must stay registered so that a later event can
    // fill it.
    display_->fail_enumeration("display server gone");
    CandidateList ddc(ddc_source(), device_host(), &listener_);
    EXPECT_TRUE(ddc.candidates().empty());
    EXPECT_FALSE(ddc.first_candidate().has_value());

    display_->fail_enumeration("");
    raise(DisplayEvent::DisplayConfigurationLookup);
    EXPECT_EQ(ddc_serials(ddc.candidates()), (std::vector<std::uint32_t>{1}));
}

TEST_F(Managers, DestroyedManagerIsNoLongerCalled) {
    // Wrapped with 0 failures, the host serves only as a counter of enumerations.
    auto flaky = std::make_shared<FlakyHost>(display_, 0);
    DeviceHost host = device_host();
    host.display = flaky;
    {
        CandidateList ddc(ddc_source(), host, &listener_);
        raise(DisplayEvent::MonitorConfigurationChanged);
        // One read at creation and one for the event.
        EXPECT_EQ(flaky->reads(), 2);
    }
    // The listener is still alive and delivers this event. A count that stays at 2 shows that the
    // list unregistered itself; otherwise the listener would call a destroyed object.
    raise(DisplayEvent::MonitorConfigurationChanged);
    EXPECT_EQ(flaky->reads(), 2);
}

TEST_F(Managers, UsbcCandidateComesFirstThenDdc) {
    DeviceManager both(device_host(), &listener_);
    // Capturing starts after the manager is built, so the trace lines checked below come from
    // asking for candidates and not from the creation.
    ScopedCapture capture;
    auto first = both.first_candidate();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->is_usbc());
    EXPECT_EQ(usbc_paths(both.candidates()), (std::vector<std::string>{"/dev/hidraw1", "(ddc)"}));
    EXPECT_TRUE(capture.contains(kUsbcTarget, Level::Trace, "Checking available USBC devices"));

    // The USB-C unit leaves: the DDC unit is next.
    hid_->remove("/dev/hidraw1");
    // The manager answers from its lists, so the removal counts only once a change event has been
    // handled.
    raise(DisplayEvent::DeviceConfigurationChanged);
    first = both.first_candidate();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(ddc_serials({*first}), (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(capture.contains(kDdcTarget, Level::Trace, "Checking available DDC devices"));

    // With both units gone, the result is an empty optional and not an error.
    display_->remove_monitor("HDMI-1");
    raise(DisplayEvent::DeviceConfigurationChanged);
    EXPECT_FALSE(both.first_candidate().has_value());
}

// ---- opening -----------------------------------------------------------------------------------

// A progress callback whose identity survives copies: calling it counts on `calls`.
FirmwareProgress counting_progress(const std::shared_ptr<int>& calls) {
    // std::function objects cannot be compared with each other, so a test recognises the callback
    // by its effect. All copies share one counter through the captured pointer.
    return [calls](float) { ++*calls; };
}

TEST_F(Discovery, FailedOpenHandsTheCandidateBackUnchanged) {
    display_ = host_with({{"HDMI-1", "ZKR", "Nyra Zero", 1}, {"HDMI-2", "ZKR", "Nyra Zero", 2}});
    // HDMI-2's unit sits behind a bus that never answers; HDMI-1 has no DDC/CI channel at all.
    auto dead = *display_->monitor("HDMI-2");
    // The description is changed first and then added back under the same output name, so serial 2
    // leads to a channel that exists but gives no reply.
    dead.control = std::make_shared<DeadChannel>();
    display_->add_monitor(dead);
    // The state is kept so that one case can make a single operation of this device fail.
    auto state = hid_->add(hid_entry("/dev/hidraw1", kVendor, 3));

    using Kind = DeviceAccessError::Kind;
    // The arrange step runs right before the open and sets up that case's failure. An empty log
    // text means that no log line is checked.
    struct Case {
        std::string_view name;
        DeviceCandidate candidate;
        std::function<void()> arrange;
        DeviceAccessError error;
        std::string_view log;  // a line the failure writes
    };
    // The cases follow an open from its first step to its last. The first two give the same
    // LostMonitor error and differ only in the log line; serial 9 belongs to no monitor, while
    // serial 1 exists but cannot be enumerated.
    const Case cases[] = {
        {"no monitor with the serial", DeviceCandidate::ddc(9), [] {},
         DeviceAccessError::of(Kind::LostMonitor),
         "Lost monitor reference while attempting to open device"},
        {"monitor enumeration fails", DeviceCandidate::ddc(1),
         [&] { display_->fail_enumeration("display server gone"); },
         DeviceAccessError::of(Kind::LostMonitor),
         "Error enumerating orvik monitors: display server gone"},
        {"monitor without a DDC/CI channel", DeviceCandidate::ddc(1), [] {},
         DeviceAccessError::of(Kind::InitError), "No DDC/CI channel to the monitor"},
        {"unit does not answer the probe", DeviceCandidate::ddc(2), [] {},
         DeviceAccessError::probe(orvik_monitor::to_string(no_reply())), "Device probe error: "},
        {"HID device gone", DeviceCandidate::usbc(hid_entry("/dev/hidraw7", kVendor, 3)),
         [&] { hid_->fail_next_open("no such device"); },
         DeviceAccessError::from(UsbcError{UsbcError::Kind::HidError, "no such device"}), ""},
        {"identity report fails", DeviceCandidate::usbc(hid_entry("/dev/hidraw1", kVendor, 3)),
         [&] { state->fail_next(nyra::hid::FakeHidDeviceState::Op::GetFeature, "EPIPE"); },
         DeviceAccessError::from(UsbcError{UsbcError::Kind::HidError, "EPIPE"}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lifts the enumeration failure left by an earlier case. It has to come before arrange(),
        // which may set a new one.
        display_->fail_enumeration("");
        c.arrange();
        // Kept apart from the candidate that is passed in, so the transport handed back is
        // compared with an untouched copy.
        const DeviceCandidate original = c.candidate;
        DeviceCandidate candidate = c.candidate;
        auto calls = std::make_shared<int>(0);
        candidate.progress = counting_progress(calls);

        ScopedCapture capture;
        auto opened = open(device_host(), candidate);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().error, c.error) << debug(opened.error().error);
        EXPECT_EQ(opened.error().candidate.transport, original.transport);
        // Exactly 1 shows two things: the callback is the one passed in, and the failed open did
        // not call it itself.
        opened.error().candidate.progress(50.0f);
        EXPECT_EQ(*calls, 1) << "the candidate's progress callback was replaced";
        if (!c.log.empty()) {
            EXPECT_TRUE(capture.contains_text(c.log)) << c.log;
        }
    }
}

TEST_F(Discovery, AUsbcOpenTracesEachOfItsStepsOnce) {
    auto state = hid_->add(hid_entry("/dev/hidraw1", kVendor, 3));
    // The reply is 64 bytes long, starts with the report number it is registered under, and is
    // zero apart from that and the active image at index 4.
    std::vector<std::uint8_t> identity(64, 0);
    identity[0] = 0xE0;
    identity[4] = 1;  // image 1
    state->set_feature_reply(0xE0, identity);

    ScopedCapture capture;
    auto opened = open(device_host(), DeviceCandidate::usbc(hid_entry("/dev/hidraw1", kVendor, 3)));
    ASSERT_TRUE(opened.has_value()) << debug(opened.error().error);
    for (const std::string_view step : {"opening device", "fetch_device_info"}) {
        SCOPED_TRACE(step);
        const auto lines = capture.lines();
        // The message must match in full and the target must be the USB-C one, so a longer line
        // that contains the same words does not count.
        EXPECT_EQ(std::ranges::count_if(lines,
                                        [&](const auto& l) {
                                            return l.target == "nyra::device::usbc" &&
                                                   l.level == Level::Trace && l.message == step;
                                        }),
                  1);
    }
}

// ---- the running firmware ----------------------------------------------------------------------

TEST_F(Discovery, FirmwareVersionIsTheRunningImagesOne) {
    // The two versions differ in minor and build number, so mixing up the slots cannot go
    // unnoticed.
    const FirmwareVersion image1{1, 4, 0, 12, 0};
    const FirmwareVersion image2{1, 5, 0, 20, 0};
    using Kind = DeviceAccessError::Kind;
    // The DDC column is not optional: where a USB-C unit has no version to give, a DDC unit falls
    // back to image 1.
    struct Case {
        ActiveImage active;
        std::optional<FirmwareVersion> usbc;  // none: CommunicationError
        FirmwareVersion ddc;
    };
    const Case cases[] = {
        {ActiveImage::Image1, image1, image1},
        {ActiveImage::Image2, image2, image2},
        {ActiveImage::Bootloader, std::nullopt, image1},
        {ActiveImage::Invalid, std::nullopt, image1},
    };
    // The device must be registered before the loop, because each round opens it by path and
    // dereferences the result unchecked.
    hid_->add(hid_entry("/dev/hidraw1", kVendor, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(label(c.active)));
        // The description is filled in by hand and given to the device constructors directly, so
        // no probe or identity report takes part.
        DeviceInfo info;
        info.unit_type = UnitType::Usbc;
        info.active_image = c.active;
        info.fw_version = {image1, image2};

        // The opened handle is moved into the device, so every round opens a new one.
        const NyraDevice usbc{
            UsbcDevice(device_host(), DeviceCandidate::usbc(hid_entry("/dev/hidraw1", kVendor, 3)),
                       std::move(*hid_->open_path("/dev/hidraw1")), info)};
        auto usbc_version = usbc.firmware_version();
        if (c.usbc) {
            ASSERT_TRUE(usbc_version.has_value());
            EXPECT_EQ(*usbc_version, *c.usbc);
        } else {
            ASSERT_FALSE(usbc_version.has_value());
            EXPECT_EQ(usbc_version.error(), DeviceAccessError::of(Kind::CommunicationError));
        }

        // Starts after the USB-C part, so the fw_select line found below can only come from the
        // DDC device.
        ScopedCapture capture;
        // Only the unit type changes; the active image and both versions stay the same. Any
        // difference from the USB-C result therefore comes from the unit type.
        info.unit_type = UnitType::Hdmi;
        // A monitor made from empty parts is enough, since the expected version comes from the
        // device info.
        const NyraDevice ddc{
            DdcDevice(device_host(), DeviceCandidate::ddc(1),
                      orvik_monitor::HostMonitor(orvik_monitor::HostMonitor::Parts{}), info)};
        // In Bootloader and Invalid this must be 1.4.0, the version in slot 0, while the USB-C
        // unit above reports a CommunicationError.
        EXPECT_EQ(ddc.firmware_version().value(), c.ddc);
        EXPECT_TRUE(capture.contains(
            kDeviceLogTarget, Level::Trace,
            fmt::format("fw_select: {}", c.active == ActiveImage::Image2 ? 1 : 0)));
        EXPECT_EQ(ddc.device_info(), info);
        // The report names the running version by the same rule.
        EXPECT_EQ(running_firmware(info), std::optional<FirmwareVersion>(c.ddc));
    }
}

}  // namespace
}  // namespace nyra::device
