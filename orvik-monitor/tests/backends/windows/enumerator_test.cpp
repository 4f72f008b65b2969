// Joining the host's three views of its screens, on recorded answers: the GDI display that
// matches each DXGI output, the EDID the monitor registry gives for its vendor, the DPI pairs,
// and the failures that end an enumeration or only degrade one monitor.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <edid/builder.hpp>
#include <orvik_logger/logger.hpp>

#include "backends/windows/enumerator.hpp"
#include "orvik_monitor/display_enumerator.hpp"

namespace orvik_monitor::windows {
namespace {

using orvik_logger::Level;
using orvik_logger::ScopedCapture;

// Log target that the captured lines are matched on, together with level and text, so a renamed
// target in the enumerator fails these checks.
constexpr std::string_view kTarget = "orvik_monitor::windows";

// Builds a real EDID block rather than a fixed byte table. A setter that fails marks the test
// failed through EXPECT_TRUE but still lets the function return. The 530 in the timing is the
// value the first test expects back as width_mm.
std::vector<std::uint8_t> edid_of(std::string_view vendor, std::uint16_t product,
                                  std::string_view name) {
    edid::EdidBuilder builder;
    EXPECT_TRUE(builder.set_vendor_data({vendor, product, 1234, 1, 2021}).has_value());
    EXPECT_TRUE(builder.set_monitor_name(name).has_value());
    EXPECT_TRUE(builder.set_detailed_timing({1920, 1080, 530, 300, 60}).has_value());
    // Copies the bytes into a vector of their own, since the builder ends with this call.
    return {builder.bytes().begin(), builder.bytes().end()};
}

/// A GUID of type DEVPROP_TYPE_GUID (0x0D) as SetupDiGetDevicePropertyW hands it over.
PropertyAnswer guid_answer(std::uint8_t first) {
    PropertyAnswer a;
    a.ok = true;
    a.type = 0x0D;
    // Callers vary only the first byte. It is the low byte of the GUID's little-endian first
    // field, so it shows up last in the first group of the text: 0x77 gives {8C4C1A77-...}, 0x5B
    // gives {8C4C1A5B-...}.
    a.data = {first, 0x1A, 0x4C, 0x8C, 0x6E, 0x0D, 0xEF, 0x11,
              0x9F,  0x2B, 0x80, 0x6E, 0x6F, 0x6E, 0x69, 0x63};
    return a;
}

// One legacy display as the GDI view lists it. The source name is the key that joins it to a DXGI
// output, and the monitor ID carries the vendor code that picks the EDID.
GdiDisplay gdi(std::string source, std::string monitor_id, CurrentMode mode,
               std::uint32_t source_index) {
    GdiDisplay d;
    d.source.name = source;
    // This derived name is what the joined output reports as ddc_bus, for example
    // \\.\DISPLAY1\Monitor0. The source string is used twice, so it is copied here and not moved.
    d.monitor.name = source + "\\Monitor0";
    d.monitor.id = std::move(monitor_id);
    d.source_index = source_index;
    d.mode = mode;
    return d;
}

// One attached DXGI output. The same number serves as index and output_index, so a test that needs
// the two to differ must set them afterwards.
DxgiOutput output(std::string name, Rect rect, std::uint64_t monitor, std::uint32_t index) {
    DxgiOutput o;
    o.adapter = "Recorded Graphics";
    o.device_name = std::move(name);
    o.desktop_rect = rect;
    o.attached_to_desktop = true;
    o.monitor = monitor;
    // The refresh rate is a fraction: 60/1 is 60 Hz, 60000/1001 about 59.94 Hz. The second entry
    // shows that the fraction survives the join without being rounded.
    o.modes = {{1280, 720, 60, 1}, {1920, 1080, 60000, 1001}};
    o.index = index;
    o.output_index = index;
    return o;
}

/// What a host answered, recorded: two monitors (a Dell at the left of a station test screen),
/// each on a source of its own, and the registry with the station's EDID listed first.
struct RecordedViews final : HostViews {
    // 2 reads as "per_monitor"; an empty optional stands for a failed call and ends the
    // enumeration.
    std::optional<int> awareness = 2;
    // The part after DISPLAY# starts with the vendor code, DEL or ZKR here, which has to agree
    // with the vendor in one of the registry EDIDs below.
    std::vector<GdiDisplay> gdi_list = {
        gdi("\\\\.\\DISPLAY1", "\\\\?\\DISPLAY#DEL40A3#5&2f0&0&UID4352#{e6f07b5f}",
            {1920, 1080, 60, 32}, 0),
        gdi("\\\\.\\DISPLAY2", "\\\\?\\DISPLAY#ZKR01F4#5&2f0&0&UID4353#{e6f07b5f}",
            {1024, 768, 60, 32}, 1),
    };
    // Held as an expected, so that a test can replace the list with an error. The device names
    // must equal the GDI source names above, or the outputs find no legacy display.
    std::expected<std::vector<DxgiOutput>, MonitorError> dxgi = std::vector<DxgiOutput>{
        output("\\\\.\\DISPLAY1", {-1920, 0, 0, 1080}, 0x10001, 0),
        output("\\\\.\\DISPLAY2", {0, 0, 1024, 768}, 0x10002, 1),
    };
    // Answers that override the defaults in dpi(), keyed by monitor handle and kind. An entry
    // holding nullopt records a failed call, while a missing entry means the default answer.
    std::map<std::pair<std::uint64_t, DpiKind>, std::optional<DpiPair>> dpi_answers;
    // The order is the reverse of the outputs on purpose of the check: joining by position would
    // give each monitor the other one's EDID, so only a match on the vendor passes.
    std::vector<MonitorDevice> devices = {
        MonitorDevice{{{"EDID", edid_of("ZKR", 500, "Screen A")}}, guid_answer(0x5B)},
        MonitorDevice{{{"EDID", edid_of("DEL", 0x40A3, "DELL U2419H")}}, guid_answer(0x77)},
    };
    // Counts calls to monitor_devices(), to show that two outputs still cost one registry read.
    int registry_reads = 0;

    std::optional<int> process_dpi_awareness() override { return awareness; }
    std::vector<GdiDisplay> gdi_displays() override { return gdi_list; }
    std::expected<std::vector<DxgiOutput>, MonitorError> dxgi_outputs() override { return dxgi; }
    std::optional<DpiPair> dpi(std::uint64_t monitor, DpiKind kind) override {
        const auto it = dpi_answers.find({monitor, kind});
        // Tests for the entry and not for its value, so a recorded nullopt goes back to the caller
        // as a failure and does not fall through to the defaults.
        if (it != dpi_answers.end()) return it->second;
        // Unrecorded: 144 effective and default, 141 angular, 92 raw.
        switch (kind) {
            case DpiKind::Angular:
                return DpiPair{141, 141};
            case DpiKind::Raw:
                // The two axes differ, so a swap of x and y would show in the joined DPI.
                return DpiPair{92, 93};
            default:
                return DpiPair{144, 144};
        }
    }
    std::vector<MonitorDevice> monitor_devices() override {
        ++registry_reads;
        return devices;
    }
};

TEST(WindowsEnumeration, EachOutputTakesItsSourcesModeAndItsVendorsEdid) {
    RecordedViews views;
    const auto host = read_host_outputs(views);
    ASSERT_TRUE(host.has_value()) << debug(host.error());
    EXPECT_EQ(host->dpi_awareness, "per_monitor");
    ASSERT_EQ(host->outputs.size(), 2u);

    const OutputInfo& dell = host->outputs[0];
    EXPECT_EQ(dell.device_name, "\\\\.\\DISPLAY1");
    EXPECT_EQ(dell.handle, 0x10001u);
    EXPECT_EQ(dell.desktop_rect, (Rect{-1920, 0, 0, 1080}));
    EXPECT_EQ(dell.current_mode, (CurrentMode{1920, 1080, 60, 32}));
    EXPECT_EQ(dell.ddc_bus, "\\\\.\\DISPLAY1\\Monitor0");
    // The Dell is the first output but the second registry device, so its EDID was found by
    // vendor.
    EXPECT_EQ(dell.edid, views.devices[1].values[0].data);
    EXPECT_EQ(dell.container_id, "{8C4C1A77-0D6E-11EF-9F2B-806E6F6E6963}");
    EXPECT_EQ(dell.width_mm, 530u);
    // The pairs stand in the order effective, angular, raw, default. Effective and default share
    // one answer here, so this line cannot tell those two apart.
    EXPECT_EQ(dell.dpi, (Dpi{{144, 144}, {141, 141}, {92, 93}, {144, 144}}));
    EXPECT_EQ(dell.modes.back(), (OutputMode{1920, 1080, 60000, 1001}));

    const OutputInfo& screen = host->outputs[1];
    EXPECT_EQ(screen.current_mode, (CurrentMode{1024, 768, 60, 32}));
    EXPECT_EQ(screen.edid, views.devices[0].values[0].data);
    EXPECT_EQ(screen.container_id, "{8C4C1A5B-0D6E-11EF-9F2B-806E6F6E6963}");
    EXPECT_EQ(views.registry_reads, 1) << "the registry is read once per enumeration";
}

// Only the vendor code takes part in the match, not the product code. The second monitor is
// DEL4100 and a record with product 0x4100 is in the list, yet the earlier DEL record with 0x40A3
// is taken for both.
TEST(WindowsEnumeration, MonitorsOfOneManufacturerBothTakeTheFirstEdidOfThatManufacturer) {
    RecordedViews views;
    views.gdi_list[1].monitor.id = "\\\\?\\DISPLAY#DEL4100#5&2f0&0&UID4353#{e6f07b5f}";
    views.devices.push_back(MonitorDevice{{{"EDID", edid_of("DEL", 0x4100, "DELL P2422H")}}, {}});
    const auto host = read_host_outputs(views);
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->outputs[0].edid, views.devices[1].values[0].data);
    EXPECT_EQ(host->outputs[1].edid, views.devices[1].values[0].data);
}

TEST(WindowsEnumeration, AnOutputWithoutALegacyMonitorHasNoModeEdidOrChannelBus) {
    ScopedCapture capture;
    RecordedViews views;
    // Drops the legacy entry of DISPLAY2 while DXGI still reports two outputs, so the second one
    // is left without a partner.
    views.gdi_list.erase(views.gdi_list.begin() + 1);
    const auto host = read_host_outputs(views);
    ASSERT_TRUE(host.has_value());
    const OutputInfo& screen = host->outputs[1];
    EXPECT_FALSE(screen.current_mode.has_value());
    EXPECT_TRUE(screen.edid.empty());
    EXPECT_TRUE(screen.ddc_bus.empty());
    // The line is logged as an error, although the enumeration itself succeeds and the output
    // stays in the list.
    EXPECT_TRUE(
        capture.contains(kTarget, Level::Error, "Unable to acquire vendor_id, gdi_info is empty"));
    EXPECT_TRUE(capture.contains(kTarget, Level::Debug,
                                 "DXGI monitor (\\\\.\\DISPLAY2) has 0 matching GDI monitors"));
}

TEST(WindowsEnumeration, ADeviceIdWithoutHardwareIdLeavesTheMonitorWithoutEdid) {
    ScopedCapture capture;
    RecordedViews views;
    // Wine's one monitor: a hardware ID that carries no product code.
    views.gdi_list[0].monitor.id =
        "\\\\?\\DISPLAY#Default_Monitor#0000&0000#{E6F07B5F-EE97-4A90-B076-33F57BF4EAA7}";
    const auto host = read_host_outputs(views);
    ASSERT_TRUE(host.has_value());
    EXPECT_TRUE(host->outputs[0].edid.empty());
    // The unusable ID costs only its own monitor the EDID; the neighbour is still matched.
    EXPECT_FALSE(host->outputs[1].edid.empty());
    EXPECT_TRUE(capture.contains(kTarget, Level::Error,
                                 "Skipping fetch_edid after error getting basic Vendor Info: the "
                                 "Device ID does not follow the expected format"));
}

TEST(WindowsEnumeration, AllSourcesMatchingTheOutputCountButTheFirstGivesTheMode) {
    RecordedViews views;
    // A source driving two monitors (a clone at the source): both match, the first decides.
    GdiDisplay second = views.gdi_list[0];
    // The copy keeps the source name \\.\DISPLAY1, which is what makes it match the same output a
    // second time.
    second.monitor.name = "\\\\.\\DISPLAY1\\Monitor1";
    second.monitor_index = 1;
    // Differs from the first entry in each value, so taking the wrong match could not go unseen.
    second.mode = {800, 600, 75, 16};
    views.gdi_list.push_back(second);
    // The capture has to be open before the call, because the match count is logged while the
    // outputs are being joined.
    ScopedCapture capture;
    const auto host = read_host_outputs(views);
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->outputs[0].current_mode, (CurrentMode{1920, 1080, 60, 32}));
    EXPECT_TRUE(capture.contains(kTarget, Level::Debug,
                                 "DXGI monitor (\\\\.\\DISPLAY1) has 2 matching GDI monitors"));
}

// Each case spoils one answer and expects the whole call to fail, even when the other output could
// have been read.
TEST(WindowsEnumeration, FailuresThatEndTheEnumeration) {
    struct Case {
        const char* name;
        std::function<void(RecordedViews&)> record;
        std::string text;
        // Text of the warning expected along with the error, or null where the case checks none.
        const char* warning;
    };
    const Case cases[] = {
        {"awareness", [](RecordedViews& v) { v.awareness.reset(); },
         "GetProcessDpiAwareness failed", "GetProcessDpiAwareness failed"},
        {"effective DPI of the second output",
         [](RecordedViews& v) {
             // The first output has already answered well in this recording; a failure on the
             // second alone still gives no partial result.
             v.dpi_answers[{0x10002, DpiKind::Effective}] = std::nullopt;
         },
         "GetDpiForMonitor failed", "GetDpiForMonitor failed to fetch effective dpi"},
        {"angular DPI",
         [](RecordedViews& v) {
             // Assigning {} empties the optional, the same recorded failure as nullopt above.
             v.dpi_answers[{0x10001, DpiKind::Angular}] = {};
         },
         "GetDpiForMonitor failed", "GetDpiForMonitor failed to fetch angular dpi"},
        {"default DPI",
         [](RecordedViews& v) {
             v.dpi_answers[{0x10001, DpiKind::Default}] = {};
         },
         "GetDpiForMonitor failed", "GetDpiForMonitor failed to fetch default dpi"},
        {"DXGI",
         [](RecordedViews& v) {
             // This error already has its full text, and the test expects it back unchanged, where
             // the DPI cases get a general text and leave the kind to the warning.
             v.dxgi = std::unexpected(MonitorError::enumeration_failure(
                 "Error creating DXGI factory to enumerate adapters: 0x887a0004"));
         },
         "Error creating DXGI factory to enumerate adapters: 0x887a0004", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh views for each case, so that a failure recorded for one does not carry over to the
        // next.
        RecordedViews views;
        c.record(views);
        ScopedCapture capture;
        const auto host = read_host_outputs(views);
        ASSERT_FALSE(host.has_value());
        EXPECT_EQ(host.error(), MonitorError::enumeration_failure(c.text));
        if (c.warning != nullptr) {
            EXPECT_TRUE(capture.contains(kTarget, Level::Warn, c.warning));
        }
    }
}

// Raw is the one DPI kind whose failure does not end the enumeration: it becomes {0, 0} for that
// monitor, so users of the raw value must expect zero.
TEST(WindowsEnumeration, AMissingRawDpiIsZeroAndOnlyWarned) {
    RecordedViews views;
    views.dpi_answers[{0x10002, DpiKind::Raw}] = std::nullopt;
    ScopedCapture capture;
    const auto host = read_host_outputs(views);
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->outputs[1].dpi.raw, (DpiPair{0, 0}));
    EXPECT_EQ(host->outputs[0].dpi.raw, (DpiPair{92, 93}));
    EXPECT_TRUE(capture.contains(kTarget, Level::Warn, "GetDpiForMonitor failed to fetch raw api"));
}

// Values outside 0 to 2, negative ones included, give "unknown" and no error.
TEST(WindowsEnumeration, AwarenessValuesAndTheirTexts) {
    const std::pair<int, const char*> cases[] = {
        {0, "unaware"}, {1, "system"}, {2, "per_monitor"}, {3, "unknown"}, {-1, "unknown"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(awareness_text(value), text) << value;
}

/// The recorded host behind the library's enumeration, as the Windows backend puts it there.
class RecordedBackend final : public DisplayBackend {
  public:
    // Keeps a reference, so the views must outlive the backend; changes a test makes to them later
    // are seen by the next read.
    explicit RecordedBackend(RecordedViews& views) : views_(views) {}
    std::expected<HostOutputs, MonitorError> read_outputs() override {
        return read_host_outputs(views_);
    }
    bool is_connected(std::uint64_t) override { return true; }
    // An empty result here is a success with no layout outputs, not an error; the test below looks
    // only at the enumeration.
    std::expected<std::vector<LayoutOutput>, std::string> read_layout() override { return {}; }
    std::expected<void, ConfigError> apply_layout(std::span<const Placement>,
                                                  std::uint32_t) override {
        return {};
    }

  private:
    RecordedViews& views_;
};

TEST(WindowsEnumeration, TheLibraryNormalizesRectanglesAndNamesTheMonitors) {
    RecordedViews views;
    // Without its legacy entry the second monitor has no EDID, which brings out the fallback name
    // checked below.
    views.gdi_list.erase(views.gdi_list.begin() + 1);
    auto monitors = enum_monitors(std::make_shared<RecordedBackend>(views));
    ASSERT_TRUE(monitors.has_value());
    ASSERT_EQ(monitors->size(), 2u);
    const HostMonitor& dell = (*monitors)[0];
    const HostMonitor& screen = (*monitors)[1];
    EXPECT_EQ(dell.normalized_rect(), (Rect{0, 0, 1920, 1080}));
    // Normalizing moves the leftmost edge to 0. The Dell starts at -1920, so 1920 is added to each
    // x: 0 to 1024 becomes 1920 to 2944.
    EXPECT_EQ(screen.normalized_rect(), (Rect{1920, 0, 2944, 768}));
    EXPECT_EQ(dell.product_name(), "DELL U2419H");
    EXPECT_EQ(dell.vendor_info().vendor_id, "DEL");
    // No EDID means no monitor name, so the name is made from the monitor's index, 1.
    EXPECT_EQ(screen.product_name(), "Monitor 1");
    // Per-monitor awareness at 144 DPI: 1920 x 1080 pixels are 1280 x 720 logical ones.
    EXPECT_EQ(dell.logical_resolution(), (Size2{1280, 720}));
    // Built from index, product name, logical size and adapter; the size is the 1280x720 from
    // above, not the pixel size.
    EXPECT_EQ(dell.description(), "0. DELL U2419H [1280x720] (Recorded Graphics)");
}

}  // namespace
}  // namespace orvik_monitor::windows
