// The display configuration on Windows: recorded QueryDisplayConfig answers turned into the
// library's layout, placements turned back into the paths and modes SetDisplayConfig gets, the
// flags and result codes, the topology database, and the library's configuration operations on
// top. The last tests read what Wine answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include <orvik_core/clock.hpp>
#include <orvik_logger/logger.hpp>

#include "backends/windows/ccd.hpp"
#include "backends/windows/gdi.hpp"
#include "orvik_monitor/configuration.hpp"

namespace orvik_monitor {
// Failure messages show the layouts.
void PrintTo(const LayoutOutput& o, std::ostream* os) {
    *os << o.name << " " << (o.active ? "on" : "off") << " " << o.width << "x" << o.height << "@"
        << o.x << "," << o.y << " " << o.refresh_hz << "Hz";
}
}  // namespace orvik_monitor

namespace orvik_monitor::windows {
namespace {

using namespace std::chrono_literals;

constexpr LUID kAdapter{0x3f0, 0};
// Output handles carry the adapter in the upper 32 bits and the target id in the lower: target
// 0x1100 on this adapter is 0x3f000001100.
constexpr std::uint64_t kTargetBase = std::uint64_t{0x3f0} << 32;

// Builds one path from a source to a target on the test adapter. The two mode arguments are
// indexes into the configuration's mode list, or DISPLAYCONFIG_PATH_MODE_IDX_INVALID for a path
// without modes; `available` tells whether a monitor is present at the target.
DISPLAYCONFIG_PATH_INFO path(UINT32 source_id, UINT32 source_mode, UINT32 target_id,
                             UINT32 target_mode, bool active, bool available = true) {
    DISPLAYCONFIG_PATH_INFO p{};
    p.sourceInfo.adapterId = kAdapter;
    p.sourceInfo.id = source_id;
    p.sourceInfo.modeInfoIdx = source_mode;
    p.targetInfo.adapterId = kAdapter;
    p.targetInfo.id = target_id;
    p.targetInfo.modeInfoIdx = target_mode;
    p.targetInfo.outputTechnology = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI;
    p.targetInfo.rotation = DISPLAYCONFIG_ROTATION_IDENTITY;
    p.targetInfo.scaling = DISPLAYCONFIG_SCALING_IDENTITY;
    p.targetInfo.scanLineOrdering = DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE;
    p.targetInfo.targetAvailable = available ? TRUE : FALSE;
    p.flags = active ? DISPLAYCONFIG_PATH_ACTIVE : 0;
    return p;
}

// Builds the desktop side of a path: the size of the source and its place on the desktop, which is
// negative for a screen left of the origin.
DISPLAYCONFIG_MODE_INFO source_mode(UINT32 id, UINT32 width, UINT32 height, LONG x, LONG y) {
    DISPLAYCONFIG_MODE_INFO m{};
    m.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
    m.id = id;
    m.adapterId = kAdapter;
    m.sourceMode.width = width;
    m.sourceMode.height = height;
    m.sourceMode.pixelFormat = DISPLAYCONFIG_PIXELFORMAT_32BPP;
    m.sourceMode.position = POINTL{x, y};
    return m;
}

// Builds the signal side of a path. The refresh rate is a fraction, so 59.94 Hz can be given as
// 60000 / 1001.
DISPLAYCONFIG_MODE_INFO target_mode(UINT32 id, UINT32 width, UINT32 height, UINT32 numerator,
                                    UINT32 denominator) {
    DISPLAYCONFIG_MODE_INFO m{};
    m.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_TARGET;
    m.id = id;
    m.adapterId = kAdapter;
    DISPLAYCONFIG_VIDEO_SIGNAL_INFO& s = m.targetMode.targetVideoSignalInfo;
    s.activeSize = DISPLAYCONFIG_2DREGION{width, height};
    // The total size includes blanking and is larger than the active size, so code that read the
    // wrong one would give a different resolution.
    s.totalSize = DISPLAYCONFIG_2DREGION{width + 160, height + 45};
    s.vSyncFreq = DISPLAYCONFIG_RATIONAL{numerator, denominator};
    return m;
}

/// Wine 8's answer on its one virtual monitor (the same for every query).
RawConfig wine_answer() {
    RawConfig c;
    // The target mode comes first in this answer, so the source index is 1 and the target index 0.
    // Code that assumed the opposite order would fail on it.
    c.paths = {path(0, 1, 0, 0, true)};
    c.modes = {target_mode(0, 1024, 768, 60, 1), source_mode(0, 1024, 768, 0, 0)};
    c.topology = DISPLAYCONFIG_TOPOLOGY_INTERNAL;
    // Names and target paths run parallel to the paths: entry i belongs to path i.
    c.source_names = {"\\\\.\\DISPLAY1"};
    c.target_paths = {
        "\\\\?\\DISPLAY#Default_Monitor#0000&0000#{E6F07B5F-EE97-4A90-B076-33F57BF4EAA7}"};
    return c;
}

/// Two monitors side by side (a 1920x1080 one left of a 1024x768 one at 59.94 Hz), and the
/// inactive paths QDC_ALL_PATHS lists too: another source for the first target, a third monitor
/// no path drives, and a target without a monitor.
RawConfig extended_answer() {
    RawConfig c;
    // The third path leads to a target the first one already drives, so it adds nothing to the
    // layout. Target 0x1102 has a monitor but no active path and is listed as off; 0x1103 has no
    // monitor and is left out.
    c.paths = {
        path(0, 0, 0x1100, 1, true),
        path(1, 2, 0x1101, 3, true),
        path(2, DISPLAYCONFIG_PATH_MODE_IDX_INVALID, 0x1100, DISPLAYCONFIG_PATH_MODE_IDX_INVALID,
             false),
        path(0, DISPLAYCONFIG_PATH_MODE_IDX_INVALID, 0x1102, DISPLAYCONFIG_PATH_MODE_IDX_INVALID,
             false),
        path(0, DISPLAYCONFIG_PATH_MODE_IDX_INVALID, 0x1103, DISPLAYCONFIG_PATH_MODE_IDX_INVALID,
             false, false),
    };
    // Source and target modes alternate, so the second path uses entries 2 and 3. The left screen
    // covers -1920 to 0, where the other one begins.
    c.modes = {source_mode(0, 1920, 1080, -1920, 0), target_mode(0x1100, 1920, 1080, 60, 1),
               source_mode(1, 1024, 768, 0, 0), target_mode(0x1101, 1024, 768, 60000, 1001)};
    c.topology = DISPLAYCONFIG_TOPOLOGY_EXTEND;
    c.source_names = {"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2", "\\\\.\\DISPLAY3", "\\\\.\\DISPLAY1",
                      "\\\\.\\DISPLAY1"};
    c.target_paths = {"\\\\?\\DISPLAY#DEL40A3#1", "\\\\?\\DISPLAY#ZKR01F4#2",
                      "\\\\?\\DISPLAY#DEL40A3#1", "\\\\?\\DISPLAY#SAM0F00#3", ""};
    return c;
}

/// One source shown on two monitors: both paths use source mode 0.
RawConfig clone_answer() {
    RawConfig c;
    // Both paths start at source 0 and share its mode, so one change to that mode moves or resizes
    // both monitors.
    c.paths = {path(0, 0, 0x1100, 1, true), path(0, 0, 0x1101, 2, true)};
    c.modes = {source_mode(0, 1024, 768, 0, 0), target_mode(0x1100, 1024, 768, 60, 1),
               target_mode(0x1101, 1024, 768, 60, 1)};
    c.topology = DISPLAYCONFIG_TOPOLOGY_CLONE;
    c.source_names = {"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY1"};
    c.target_paths = {"\\\\?\\DISPLAY#DEL40A3#1", "\\\\?\\DISPLAY#ZKR01F4#2"};
    return c;
}

// The layout entry expected for an active path. The vertical position stays at its default and the
// preferred size equals the current one, as in the recorded answers.
LayoutOutput on(std::string name, std::uint64_t target, std::int32_t x, std::uint32_t w,
                std::uint32_t h, std::uint32_t hz) {
    LayoutOutput o;
    o.name = std::move(name);
    o.handle = kTargetBase | target;
    o.connected = true;
    o.active = true;
    o.x = x;
    o.width = w;
    o.height = h;
    o.refresh_hz = hz;
    o.preferred_width = w;
    o.preferred_height = h;
    return o;
}

TEST(CcdLayout, ActivePathsThenTheTargetsNoPathDrives) {
    // With no active path there is no source to name the monitor after, so the entry carries the
    // target's device path, and its size and rate stay at their defaults.
    LayoutOutput third;
    third.name = "\\\\?\\DISPLAY#SAM0F00#3";
    third.handle = kTargetBase | 0x1102;
    third.connected = true;
    struct Case {
        const char* name;
        RawConfig config;
        std::vector<LayoutOutput> layout;
    };
    // Refresh rates are cut to whole hertz, not rounded: 60000 / 1001 is 59.94 and is expected as
    // 59. In the clone case one source name appears twice, with different handles.
    const Case cases[] = {
        {"wine", wine_answer(), {on("\\\\.\\DISPLAY1", 0, 0, 1024, 768, 60)}},
        {"extended",
         extended_answer(),
         {on("\\\\.\\DISPLAY1", 0x1100, -1920, 1920, 1080, 60),
          on("\\\\.\\DISPLAY2", 0x1101, 0, 1024, 768, 59), third}},
        {"clone",
         clone_answer(),
         {on("\\\\.\\DISPLAY1", 0x1100, 0, 1024, 768, 60),
          on("\\\\.\\DISPLAY1", 0x1101, 0, 1024, 768, 60)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layout_from(c.config), c.layout);
    }
}

TEST(CcdLayout, ModesThatCannotBeReadLeaveZeros) {
    RawConfig c = wine_answer();
    c.paths[0].sourceInfo.modeInfoIdx = DISPLAYCONFIG_PATH_MODE_IDX_INVALID;
    // A zero denominator must give a rate of 0 instead of a division by zero.
    c.modes[0].targetMode.targetVideoSignalInfo.vSyncFreq.Denominator = 0;
    const auto layout = layout_from(c);
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0].width, 0u);
    EXPECT_EQ(layout[0].refresh_hz, 0u);
    // A mode index pointing at the wrong kind of mode counts as none.
    c.paths[0].sourceInfo.modeInfoIdx = 0;
    // Entry 0 of this answer is the target mode, so its 1024x768 must not be taken for the size of
    // the source.
    EXPECT_EQ(layout_from(c)[0].width, 0u);
}

// A value gives a topology if it is exactly one of the four database ids. Zero gives none, and
// neither does 3, which has the bits of Internal and Clone at once.
TEST(CcdTopology, DatabaseTopologiesAndTheirVariants) {
    const std::pair<DISPLAYCONFIG_TOPOLOGY_ID, std::optional<Topology>> cases[] = {
        {DISPLAYCONFIG_TOPOLOGY_INTERNAL, Topology::Internal},
        {DISPLAYCONFIG_TOPOLOGY_CLONE, Topology::Clone},
        {DISPLAYCONFIG_TOPOLOGY_EXTEND, Topology::Extend},
        {DISPLAYCONFIG_TOPOLOGY_EXTERNAL, Topology::External},
        {DISPLAYCONFIG_TOPOLOGY_ID{}, std::nullopt},
        {static_cast<DISPLAYCONFIG_TOPOLOGY_ID>(3), std::nullopt},
    };
    for (const auto& [id, topology] : cases) EXPECT_EQ(topology_from(id), topology) << id;
}

// A placement on the top edge of the desktop: the vertical position is 0 in all these tests.
Placement place(std::string name, bool enabled, std::int32_t x, std::uint32_t w, std::uint32_t h) {
    return Placement{std::move(name), enabled, x, 0, w, h};
}

TEST(CcdPlacement, NamedSourcesMoveAndResizeTheRestStays) {
    const RawConfig before = extended_answer();
    const Placement placements[] = {place("\\\\.\\DISPLAY2", true, 1920, 1280, 960),
                                    place("\\\\.\\DISPLAY1", true, 0, 0, 0)};
    // The result is a changed copy and the input stays as it was. DISPLAY2 is the source of the
    // second path, whose source mode is entry 2, so that is where the new size and position are
    // looked for.
    const RawConfig after = placed(before, placements);
    ASSERT_EQ(after.paths.size(), before.paths.size());
    EXPECT_EQ(after.modes[2].sourceMode.width, 1280u);
    EXPECT_EQ(after.modes[2].sourceMode.height, 960u);
    EXPECT_EQ(after.modes[2].sourceMode.position.x, 1920);
    // A size of 0 leaves the mode as it is, position included.
    EXPECT_EQ(after.modes[0].sourceMode.width, 1920u);
    EXPECT_EQ(after.modes[0].sourceMode.position.x, -1920);
    // Only the source mode takes the new size; the target mode keeps its 1024 columns.
    EXPECT_EQ(after.modes[3].targetMode.targetVideoSignalInfo.activeSize.cx, 1024u);
}

TEST(CcdPlacement, DisabledSourcesLeaveWithTheModesOnlyTheyUsed) {
    RawConfig active = extended_answer();
    // Reduces the answer to its two active paths. Names and target paths are cut along with them,
    // because they are matched to the paths by index.
    active.paths.resize(2);
    active.source_names.resize(2);
    active.target_paths.resize(2);
    const Placement placements[] = {place("\\\\.\\DISPLAY1", false, 0, 0, 0),
                                    place("\\\\.\\DISPLAY2", true, 0, 1024, 768)};
    const RawConfig after = placed(active, placements);
    // DISPLAY1's path goes, and with it entries 0 and 1, which no other path uses. A mode left
    // behind, or an index not moved down by two, would make the configuration inconsistent.
    ASSERT_EQ(after.paths.size(), 1u);
    EXPECT_EQ(after.source_names, std::vector<std::string>{"\\\\.\\DISPLAY2"});
    ASSERT_EQ(after.modes.size(), 2u);
    // DISPLAY2's modes, once 2 and 3, are renumbered 0 and 1.
    EXPECT_EQ(after.paths[0].sourceInfo.modeInfoIdx, 0u);
    EXPECT_EQ(after.paths[0].targetInfo.modeInfoIdx, 1u);
    EXPECT_EQ(after.modes[0].id, 1u);
    EXPECT_EQ(after.modes[1].id, 0x1101u);
}

TEST(CcdPlacement, ClonesShareTheirSourceAndASourceNamedEnabledStays) {
    const RawConfig before = clone_answer();
    // The layout lists a cloned source once for each monitor, so placements made from it name that
    // source twice. Applying both must give the same result as applying one.
    const Placement resize[] = {place("\\\\.\\DISPLAY1", true, 0, 800, 600),
                                place("\\\\.\\DISPLAY1", true, 0, 800, 600)};
    const RawConfig resized = placed(before, resize);
    EXPECT_EQ(resized.paths.size(), 2u);
    EXPECT_EQ(resized.modes[0].sourceMode.width, 800u);

    // The two entries contradict each other. One enabled entry is enough to keep the source,
    // whatever the order, and both paths stay.
    const Placement mixed[] = {place("\\\\.\\DISPLAY1", false, 0, 0, 0),
                               place("\\\\.\\DISPLAY1", true, 0, 1024, 768)};
    EXPECT_EQ(placed(before, mixed).paths.size(), 2u);

    // Has to exist before the call whose log message it is to catch.
    orvik_logger::ScopedCapture capture;
    const Placement unknown[] = {place("\\\\.\\DISPLAY9", true, 0, 640, 480)};
    const RawConfig same = placed(before, unknown);
    EXPECT_EQ(same.paths.size(), 2u);
    EXPECT_EQ(same.modes[0].sourceMode.width, 1024u);
    EXPECT_TRUE(capture.contains_text("No active path for \\\\.\\DISPLAY9; left as it is"));
}

// Allowing changes affects only a supplied configuration, so the extend flags leave it out.
// Waiting for the change has no system flag and appears in neither column; it is the
// configurator's own work.
TEST(CcdFlags, OptionBitsBecomeSetDisplayConfigFlags) {
    struct Case {
        std::uint32_t options;
        std::uint32_t apply;
        std::uint32_t extend;
    };
    const Case cases[] = {
        {0, SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG, SDC_APPLY | SDC_TOPOLOGY_EXTEND},
        {kApplyNoOptimization, SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_NO_OPTIMIZATION,
         SDC_APPLY | SDC_TOPOLOGY_EXTEND | SDC_NO_OPTIMIZATION},
        {kApplyAllowChanges, SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES,
         SDC_APPLY | SDC_TOPOLOGY_EXTEND},
        {kApplyNoOptimization | kApplyAllowChanges | kApplyWaitForChange,
         SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_NO_OPTIMIZATION | SDC_ALLOW_CHANGES,
         SDC_APPLY | SDC_TOPOLOGY_EXTEND | SDC_NO_OPTIMIZATION},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apply_flags(c.options), c.apply) << c.options;
        EXPECT_EQ(extend_flags(c.options), c.extend) << c.options;
    }
}

/// Display configuration calls that answer from recorded configurations and record what is set.
struct RecordedDisplayConfig final : DisplayConfigApi {
    // Recorded answers by query flags, each a configuration or a system error code.
    std::map<std::uint32_t, std::expected<RawConfig, std::int32_t>> answers;
    std::int32_t set_result = 0;
    // Called from inside set(), which lets a test announce the change before the call has
    // returned.
    std::function<void()> on_set;

    std::vector<std::uint32_t> queries;
    // One recorded call. The lists are copied because the spans passed to set() are good only for
    // its duration.
    struct Set {
        std::vector<DISPLAYCONFIG_PATH_INFO> paths;
        std::vector<DISPLAYCONFIG_MODE_INFO> modes;
        std::uint32_t flags;
    };
    std::vector<Set> sets;

    std::expected<RawConfig, std::int32_t> query(std::uint32_t flags) override {
        queries.push_back(flags);
        // A query for which the test recorded no answer throws here, so an unexpected query fails
        // the test.
        return answers.at(flags);
    }
    std::int32_t set(std::span<DISPLAYCONFIG_PATH_INFO> paths,
                     std::span<DISPLAYCONFIG_MODE_INFO> modes, std::uint32_t flags) override {
        sets.push_back(Set{{paths.begin(), paths.end()}, {modes.begin(), modes.end()}, flags});
        // The call is recorded first, so a test can inspect what was passed even when the result
        // is an error.
        if (on_set) on_set();
        return set_result;
    }
};

TEST(CcdApply, TheActiveConfigurationIsReadPlacedAndSetAndResultsMapToErrors) {
    RecordedDisplayConfig api;
    RawConfig active = extended_answer();
    // Only the paths are shortened. The first two names keep their indexes, so they still belong
    // to the right paths.
    active.paths.resize(2);
    api.answers.emplace(QDC_ONLY_ACTIVE_PATHS, active);
    const Placement placements[] = {place("\\\\.\\DISPLAY2", true, 1920, 1280, 960)};

    ASSERT_TRUE(apply_layout(api, placements, kApplyNoOptimization).has_value());
    EXPECT_EQ(api.queries, std::vector<std::uint32_t>{QDC_ONLY_ACTIVE_PATHS});
    ASSERT_EQ(api.sets.size(), 1u);
    EXPECT_EQ(api.sets[0].flags, SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_NO_OPTIMIZATION);
    EXPECT_EQ(api.sets[0].paths.size(), 2u);
    EXPECT_EQ(api.sets[0].modes[2].sourceMode.width, 1280u);

    // System codes and the errors they become. 31 has no error of its own and is kept inside the
    // unknown one, so the number is not lost.
    const std::pair<std::int32_t, ConfigError> results[] = {
        {1610, ConfigError::bad_configuration()}, {87, ConfigError::invalid_parameter()},
        {50, ConfigError::not_supported()},       {5, ConfigError::access_denied()},
        {31, ConfigError::unknown(31)},
    };
    for (const auto& [code, error] : results) {
        api.set_result = code;
        EXPECT_EQ(apply_layout(api, placements, 0), std::unexpected(error)) << code;
    }

    // The query itself now fails. Its code goes through the same mapping, and the recorded calls
    // are cleared first so that the check below sees this attempt alone.
    api.answers.at(QDC_ONLY_ACTIVE_PATHS) = std::unexpected(87);
    api.sets.clear();
    EXPECT_EQ(apply_layout(api, placements, 0), std::unexpected(ConfigError::invalid_parameter()));
    EXPECT_TRUE(api.sets.empty()) << "nothing is set without a configuration to place";
}

/// The backend's configuration part over recorded calls, as the Windows backend wires it.
class RecordedCcdBackend final : public DisplayBackend {
  public:
    // Keeps a reference, so the recorded calls must outlive the backend.
    explicit RecordedCcdBackend(RecordedDisplayConfig& api) : api_(api) {}
    // The tests that use this backend work on configurations and make their monitors by hand, so
    // no outputs are needed.
    std::expected<HostOutputs, MonitorError> read_outputs() override { return HostOutputs{}; }
    bool is_connected(std::uint64_t) override { return true; }
    std::expected<std::vector<LayoutOutput>, std::string> read_layout() override {
        // Qualified because the unqualified name would find this member function, which takes no
        // such argument, instead of the free function.
        return windows::read_layout(api_);
    }
    std::expected<void, ConfigError> apply_layout(std::span<const Placement> placements,
                                                  std::uint32_t options) override {
        return windows::apply_layout(api_, placements, options);
    }
    // Tells the configurator that it can ask for the stored topology and apply the stored extend
    // layout.
    bool has_topology_database() const override { return true; }
    std::expected<std::optional<Topology>, std::string> read_stored_topology() override {
        return windows::read_stored_topology(api_);
    }
    std::expected<void, ConfigError> apply_stored_extend(std::uint32_t options) override {
        return windows::apply_stored_extend(api_, options);
    }

  private:
    RecordedDisplayConfig& api_;
};

// A monitor with nothing but a device name, which is enough for these tests because the
// configurator finds its path by that name.
HostMonitor monitor_named(std::string name) {
    HostMonitor::Parts parts;
    parts.output.device_name = std::move(name);
    return HostMonitor(std::move(parts));
}

class CcdConfigurator : public ::testing::Test {
  protected:
    // Records the answers for the three queries the tests make. emplace leaves an existing entry
    // alone, so a test calls this once and changes single answers through at().
    void answer_everything_with(const RawConfig& config) {
        api.answers.emplace(QDC_ALL_PATHS, config);
        // The system lists the active paths first, so their names are the first ones.
        RawConfig active = config;
        // Filters the paths alone; the names are then cut from the end, which fits because the
        // inactive paths come last.
        std::erase_if(active.paths,
                      [](const auto& p) { return !(p.flags & DISPLAYCONFIG_PATH_ACTIVE); });
        active.source_names.resize(active.paths.size());
        active.target_paths.resize(active.paths.size());
        api.answers.emplace(QDC_ONLY_ACTIVE_PATHS, active);
        api.answers.emplace(QDC_DATABASE_CURRENT, active);
    }

    orvik_core::VirtualClock clock;
    RecordedDisplayConfig api;
    // Declared after the clock and the recorded calls because it refers to both: it is built last
    // and destroyed first.
    DisplayConfigurator configurator{std::make_shared<RecordedCcdBackend>(api), clock};
};

TEST_F(CcdConfigurator, TheDatabaseTellsTheTopologyAndACloneShowsAsOneSourceForTwoTargets) {
    answer_everything_with(clone_answer());
    const auto database = configurator.query(ConfigQuery::DatabaseCurrent);
    ASSERT_TRUE(database.has_value());
    EXPECT_EQ(database->topology, Topology::Clone);
    EXPECT_TRUE(is_clone(*database));
    const auto active = configurator.query(ConfigQuery::ActivePaths);
    ASSERT_TRUE(active.has_value());
    // The active paths come without a topology, and without one the configuration does not count
    // as a clone, although its two paths share a source.
    EXPECT_EQ(active->topology, std::nullopt);
    EXPECT_FALSE(is_clone(*active));

    // A failed query is passed on as a generic error whose text is the system code.
    api.answers.at(QDC_DATABASE_CURRENT) = std::unexpected(5);
    EXPECT_EQ(configurator.query(ConfigQuery::DatabaseCurrent),
              std::unexpected(MonitorError::generic("5")));
}

TEST_F(CcdConfigurator, TheScreenTestsResizeReachesSetDisplayConfigAndWaitsForTheAnnouncement) {
    answer_everything_with(extended_answer());
    // The announcement arrives while set() is still running, before the configurator can have
    // begun to wait, and must count all the same.
    api.on_set = [this] { configurator.notify_display_changed(); };
    auto config = configurator.query(ConfigQuery::DatabaseCurrent);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->topology, Topology::Extend);
    auto info = monitor_configuration(*config, monitor_named("\\\\.\\DISPLAY2"));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->target_size(), (Size2{1024, 768}));
    set_source_size(*info, 1280, 960);
    store_source_mode(*config, *info);
    const auto before = clock.now();
    ASSERT_TRUE(
        configurator.apply(*config, kApplyNoOptimization | kApplyAllowChanges | kApplyWaitForChange)
            .has_value());
    EXPECT_TRUE(configurator.last_change_announced());
    // The clock is virtual and moves only when something waits on it, so equal times prove that
    // there was no wait.
    EXPECT_EQ(clock.now(), before) << "the announcement ended the wait at once";

    ASSERT_EQ(api.sets.size(), 1u);
    const auto& set = api.sets[0];
    EXPECT_EQ(set.flags, SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_NO_OPTIMIZATION |
                             SDC_ALLOW_CHANGES);
    // The two active paths are set, without the inactive ones the recorded answer for all paths
    // also has.
    ASSERT_EQ(set.paths.size(), 2u);
    // Found through the path's index, not at a fixed place, because placing may renumber the
    // modes.
    const auto& display2 = set.modes[set.paths[1].sourceInfo.modeInfoIdx].sourceMode;
    EXPECT_EQ(display2.width, 1280u);
    EXPECT_EQ(display2.height, 960u);
    const auto& display1 = set.modes[set.paths[0].sourceInfo.modeInfoIdx].sourceMode;
    // DISPLAY1 was not edited, so it must arrive with its old size and position.
    EXPECT_EQ(display1.width, 1920u);
    EXPECT_EQ(display1.position.x, -1920);
}

TEST_F(CcdConfigurator, ExtendAppliesTheStoredTopologyAndWaitsFiveSecondsWhenNothingIsAnnounced) {
    answer_everything_with(clone_answer());
    const auto before = clock.now();
    // Nothing is hooked to set() here, so no announcement comes and the wait runs to its limit. On
    // the virtual clock the five seconds take no real time.
    configurator.apply_extend(kApplyNoOptimization | kApplyAllowChanges | kApplyWaitForChange);
    ASSERT_EQ(api.sets.size(), 1u);
    // The topology flag makes the system use its stored layout, so no paths or modes go with the
    // call. kApplyAllowChanges is given above but does not appear in the flags.
    EXPECT_TRUE(api.sets[0].paths.empty());
    EXPECT_TRUE(api.sets[0].modes.empty());
    EXPECT_EQ(api.sets[0].flags, SDC_APPLY | SDC_TOPOLOGY_EXTEND | SDC_NO_OPTIMIZATION);
    EXPECT_EQ(clock.now() - before, 5s);
    EXPECT_FALSE(configurator.last_change_announced());
    EXPECT_TRUE(api.queries.empty()) << "the stored topology needs no layout";
}

TEST_F(CcdConfigurator, PositionsAreReadAndMovedThroughTheActivePaths) {
    answer_everything_with(extended_answer());
    const auto position = configurator.config_position(monitor_named("\\\\.\\DISPLAY1"));
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(*position, std::make_pair(-1920, 0));

    // The system refuses the move. The caller gets the mapped error wrapped as a failed apply, and
    // the recorded call still shows the position that was asked for.
    api.set_result = 1610;
    const auto moved = configurator.set_config_position(monitor_named("\\\\.\\DISPLAY2"), 1920, 0);
    EXPECT_EQ(moved, std::unexpected(MonitorError{
                         MonitorError::ApplyConfigError{ConfigError::bad_configuration()}}));
    ASSERT_EQ(api.sets.size(), 1u);
    EXPECT_EQ(api.sets[0].modes[api.sets[0].paths[1].sourceInfo.modeInfoIdx].sourceMode.position.x,
              1920);
}

// ---- what Wine answers --------------------------------------------------------------------------

TEST(CcdOnThisHost, TheLayoutAgreesWithTheLegacyView) {
    const auto api = live_display_config();
    const auto layout = read_layout(*api);
    ASSERT_TRUE(layout.has_value()) << layout.error();
    const auto gdi = enum_gdi_displays();
    ASSERT_FALSE(gdi.empty());
    std::size_t active = 0;
    for (const LayoutOutput& out : *layout) {
        // Inactive entries are named after the target's device path, which is not a legacy source
        // name and would not be found below.
        if (!out.active) continue;
        ++active;
        SCOPED_TRACE(out.name);
        const auto source =
            std::ranges::find(gdi, out.name, [](const GdiDisplay& d) { return d.source.name; });
        ASSERT_NE(source, gdi.end()) << "every active path's source is a legacy display source";
        EXPECT_EQ(out.width, source->mode.width);
        EXPECT_EQ(out.height, source->mode.height);
    }
    // Without an active output the loop would compare nothing and the test would pass on an empty
    // layout.
    EXPECT_GE(active, 1u);
}

TEST(CcdOnThisHost, TheDatabaseHasATopologyAndTheCurrentLayoutAppliesAsItIs) {
    const auto api = live_display_config();
    const auto topology = read_stored_topology(*api);
    ASSERT_TRUE(topology.has_value()) << topology.error();
    // Two levels: the query succeeded, and it also gave one of the known topologies.
    EXPECT_TRUE(topology->has_value());

    const auto layout = read_layout(*api);
    ASSERT_TRUE(layout.has_value());
    std::vector<Placement> placements;
    for (const LayoutOutput& out : *layout) {
        // Each active output is placed where it already is, so the call runs the whole way to the
        // system while asking for no change.
        if (out.active) placements.push_back({out.name, true, out.x, out.y, out.width, out.height});
    }
    EXPECT_TRUE(apply_layout(*api, placements, kApplyNoOptimization).has_value());
    EXPECT_TRUE(apply_stored_extend(*api, kApplyNoOptimization).has_value());
}

}  // namespace
}  // namespace orvik_monitor::windows
