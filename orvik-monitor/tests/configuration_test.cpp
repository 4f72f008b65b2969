// Display configuration on the virtual host: reading paths and modes, finding a monitor's path,
// changing its source size, clone and extend, error mapping, and the wait for the announcement
// of a change (on virtual time).

#include <gtest/gtest.h>

#include <orvik_logger/logger.hpp>

#include "orvik_monitor/configuration.hpp"
#include "orvik_monitor/display_enumerator.hpp"
#include "orvik_monitor/sim_host.hpp"

namespace orvik_monitor {
namespace {

using namespace std::chrono_literals;
using orvik_logger::Level;
using orvik_logger::ScopedCapture;
using sim::SimHost;
using sim::SimMonitor;

// The three option bits together. The extend test passes all three, so that it can see which of
// them reach the host.
constexpr std::uint32_t kScreenTestOptions =
    kApplyNoOptimization | kApplyAllowChanges | kApplyWaitForChange;

// A host with the clone scenario, a configurator on virtual time, and announcements wired from
// the host to the configurator the way the change listener does it.
class ConfigurationTest : public ::testing::Test {
  protected:
    // A failed assertion in here also keeps the test body from running, so the tests use host_ and
    // configurator_ without checking them.
    void SetUp() override {
        auto loaded = SimHost::from_file(std::string(ORVIK_MONITOR_FIXTURES) + "/clone.json");
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        host_ = *loaded;
        configurator_ = std::make_unique<DisplayConfigurator>(host_, clock_);
        // The lambda reads configurator_ when a change comes, so it has to be set before the first
        // one. Without this link the configurator would hear of no change, and each apply with the
        // wait bit would use up its full 5 seconds.
        host_->add_change_listener(
            [this](sim::SimChange) { configurator_->notify_display_changed(); });
    }
    // Enumerates anew on each call and returns a copy. A monitor fetched before a change keeps its
    // old rectangle, so tests call this again to see the new one.
    HostMonitor monitor(std::string_view name) {
        auto monitors = enum_monitors(host_, clock_);
        EXPECT_TRUE(monitors.has_value());
        for (auto& m : *monitors) {
            if (m.device_name() == name) return m;
        }
        ADD_FAILURE() << "no monitor " << name;
        // ADD_FAILURE does not leave the function, so some monitor must be returned; the test is
        // already marked failed.
        return monitors->front();
    }

    // Members are destroyed in reverse order, so the clock outlives the configurator that was
    // built on it.
    orvik_core::VirtualClock clock_;
    std::shared_ptr<SimHost> host_;
    std::unique_ptr<DisplayConfigurator> configurator_;
};

TEST_F(ConfigurationTest, QueriesBuildPathsSharedSourcesAndTopology) {
    const auto all = configurator_->query(ConfigQuery::AllPaths);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->paths.size(), 3u);
    // Equal source indexes are what a clone looks like in the data: two targets showing one
    // source. Their target modes remain separate entries.
    EXPECT_EQ(all->paths[0].source_mode_index, all->paths[1].source_mode_index);
    EXPECT_NE(all->paths[0].target_mode_index, all->paths[1].target_mode_index);
    EXPECT_FALSE(all->paths[2].active);
    EXPECT_EQ(all->paths[2].source_mode_index, kInvalidModeIndex);
    EXPECT_EQ(all->modes.size(), 3u);  // one source, two targets
    EXPECT_EQ(all->outputs.size(), 3u);
    // The topology is filled only by a DatabaseCurrent query, so is_clone() answers false here
    // although the paths are cloned.
    EXPECT_FALSE(all->topology.has_value());
    EXPECT_FALSE(is_clone(*all));

    const auto active = configurator_->query(ConfigQuery::ActivePaths);
    ASSERT_TRUE(active.has_value());
    // The inactive third path is left out.
    EXPECT_EQ(active->paths.size(), 2u);
    EXPECT_FALSE(is_clone(*active));  // only a DatabaseCurrent read tells

    const auto current = configurator_->query(ConfigQuery::DatabaseCurrent);
    ASSERT_TRUE(current.has_value());
    EXPECT_TRUE(is_clone(*current));
    EXPECT_EQ(current->topology, Topology::Clone);

    const auto none = configurator_->query(ConfigQuery::None);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), MonitorError::generic("Query type cannot be None."));
}

// Starts from the clone and expects one source for each connected monitor, including the one that
// was off.
TEST_F(ConfigurationTest, ExtendLaysConnectedOutputsLeftToRightAndEndsTheClone) {
    configurator_->apply_extend(kScreenTestOptions);
    EXPECT_TRUE(configurator_->last_change_announced());
    // The caller's options do not go through as they are: kApplyAllowChanges was passed in but
    // does not reach the host.
    EXPECT_EQ(host_->last_apply_options(), kApplyNoOptimization | kApplyWaitForChange);

    const auto current = configurator_->query(ConfigQuery::DatabaseCurrent);
    ASSERT_TRUE(current.has_value());
    EXPECT_FALSE(is_clone(*current));
    EXPECT_EQ(current->topology, Topology::Extend);
    EXPECT_EQ(monitor("SIM-1").desktop_rect(), (Rect{0, 0, 1024, 768}));
    // Each monitor starts where the one before it ends: 0 + 1024 = 1024, 1024 + 1024 = 2048, and
    // 2048 + 1280 = 3328 for the right edge of the third.
    EXPECT_EQ(monitor("SIM-2").desktop_rect(), (Rect{1024, 0, 2048, 768}));
    EXPECT_EQ(monitor("SIM-3").desktop_rect(), (Rect{2048, 0, 3328, 960}));  // switched on
}

TEST_F(ConfigurationTest, SourceSizeOfAMonitorsPathIsAppliedAndAnnounced) {
    // Ends the clone first. While SIM-1 and SIM-2 share a source, a new size for one would also be
    // the size of the other.
    configurator_->apply_extend(0);
    auto config = configurator_->query(ConfigQuery::DatabaseCurrent);
    ASSERT_TRUE(config.has_value());
    auto info = monitor_configuration(*config, monitor("SIM-2"));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(debug(*info),
              "MonitorConfigurationInfo { name: \"SIM-2\", target_size: (1024, 768), "
              "source_width: 1024, source_height: 768, source_position_x: 1024, "
              "source_position_y: 0 }");
    // Changes only the info value. It must be stored back into the configuration by the next line,
    // or apply would send the old size.
    set_source_size(*info, 1280, 960);
    store_source_mode(*config, *info);
    const auto before = clock_.now();
    ASSERT_TRUE(configurator_->apply(*config, kScreenTestOptions).has_value());
    EXPECT_TRUE(configurator_->last_change_announced());
    EXPECT_EQ(clock_.now(), before);  // announced at once: no time spent waiting

    const HostMonitor changed = monitor("SIM-2");
    // The left edge stays at 1024 and the right one follows the new width: 1024 + 1280 = 2304.
    EXPECT_EQ(changed.desktop_rect(), (Rect{1024, 0, 2304, 960}));
    EXPECT_EQ(changed.output().modes.back(), (OutputMode{1280, 960, 60, 1}));
    EXPECT_EQ(monitor("SIM-1").desktop_rect(), (Rect{0, 0, 1024, 768}));
}

TEST_F(ConfigurationTest, ChangeWithoutAnnouncementReturnsAfterFiveSecondsOfClockTime) {
    // Mutes the host, so the change is carried out but the configurator never hears of it.
    host_->set_announce_changes(false);
    auto config = configurator_->query(ConfigQuery::ActivePaths);
    ASSERT_TRUE(config.has_value());
    ScopedCapture capture;
    const auto before = clock_.now();
    // A missing announcement is not a failure: apply succeeds, and only last_change_announced()
    // tells the two outcomes apart.
    ASSERT_TRUE(configurator_->apply(*config, kApplyWaitForChange).has_value());
    EXPECT_EQ(clock_.now() - before, 5s);
    // One wait of 5 s on the clock, not many short ones.
    EXPECT_EQ(clock_.total_slept(), 5s);
    EXPECT_FALSE(configurator_->last_change_announced());
    EXPECT_TRUE(capture.contains("orvik_monitor::configuration", Level::Debug,
                                 "No display change announced within 5 s"));

    // Without the wait bit nothing waits.
    ASSERT_TRUE(configurator_->apply(*config, 0).has_value());
    // total_slept() adds up over the clock's life, so an unchanged 5 s means that the second apply
    // added nothing.
    EXPECT_EQ(clock_.total_slept(), 5s);
}

TEST_F(ConfigurationTest, OnlyTheFirstPathWithTheMonitorsNameCounts) {
    auto config = configurator_->query(ConfigQuery::AllPaths);
    ASSERT_TRUE(config.has_value());
    const HostMonitor sim1 = monitor("SIM-1");
    ASSERT_TRUE(monitor_configuration(*config, sim1).has_value());

    // A broken path of the same name in front of the good one hides it.
    ConfigPath broken = config->paths[0];
    // Still carries the name of the good path, but has no target mode to look up.
    broken.target_mode_index = kInvalidModeIndex;
    config->paths.insert(config->paths.begin(), broken);
    // The search stops at the first path with the name and does not go on to the good one behind
    // it.
    EXPECT_FALSE(monitor_configuration(*config, sim1).has_value());

    // An index past the mode list is as invalid as the marker.
    config->paths[0].target_mode_index = static_cast<std::uint32_t>(config->modes.size());
    EXPECT_FALSE(monitor_configuration(*config, sim1).has_value());

    // An inactive monitor has no path with modes.
    EXPECT_FALSE(monitor_configuration(*config, monitor("SIM-3")).has_value());
}

// Four codes have an error of their own; another one, such as 31, is kept as a number inside the
// unknown error and appears in its text.
TEST_F(ConfigurationTest, PlatformResultsMapToConfigErrors) {
    struct Case {
        std::int32_t code;
        ConfigError error;
        const char* text;
        const char* debug;
    };
    const Case cases[] = {
        {87, ConfigError::invalid_parameter(), "Invalid parameter", "InvalidParameter"},
        {50, ConfigError::not_supported(), "Not Supported", "NotSupported"},
        {5, ConfigError::access_denied(), "Access Denied", "AccessDenied"},
        {1610, ConfigError::bad_configuration(), "Bad Configuration", "BadConfiguration"},
        {31, ConfigError::unknown(31), "Unknown error: 31", "Unknown(31)"},
    };
    auto config = configurator_->query(ConfigQuery::ActivePaths);
    ASSERT_TRUE(config.has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Set again in each round, as it covers the next apply only.
        host_->fail_next_apply(c.code);
        const auto result = configurator_->apply(*config, 0);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(to_string(result.error()), c.text);
        EXPECT_EQ(debug(result.error()), c.debug);
        // The wrapped form puts its own prefix before the text of the inner error.
        const MonitorError wrapped{MonitorError::ApplyConfigError{result.error()}};
        EXPECT_EQ(to_string(wrapped), std::string("Apply config error: ") + c.text);
    }
}

TEST_F(ConfigurationTest, AFailedApplyStillWaitsAndChangesNothing) {
    auto config = configurator_->query(ConfigQuery::ActivePaths);
    ASSERT_TRUE(config.has_value());
    host_->fail_next_apply(1610);
    const auto before = clock_.now();
    EXPECT_FALSE(configurator_->apply(*config, kApplyWaitForChange).has_value());
    // A failed change is not announced, so the wait bit costs the full 5 seconds even though there
    // is nothing to wait for.
    EXPECT_EQ(clock_.now() - before, 5s);
    // Still at 0,0 with the cloned size, where the fixture put it.
    EXPECT_EQ(monitor("SIM-2").desktop_rect(), (Rect{0, 0, 1024, 768}));
}

TEST_F(ConfigurationTest, ActivePathWithoutSourceModeIsAnInvalidParameter) {
    auto config = configurator_->query(ConfigQuery::ActivePaths);
    ASSERT_TRUE(config.has_value());
    // The path remains active but no longer points to a source mode.
    config->paths[1].source_mode_index = kInvalidModeIndex;
    const auto result = configurator_->apply(*config, 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ConfigError::invalid_parameter());
    // The configuration was turned down before any change was counted at the host, so nothing was
    // applied in part.
    EXPECT_EQ(host_->apply_count(), 0u);
}

TEST_F(ConfigurationTest, ConfigPositionReadsAndMovesTheSource) {
    configurator_->apply_extend(0);
    const HostMonitor sim2 = monitor("SIM-2");
    auto position = configurator_->config_position(sim2);
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(*position, (std::pair<std::int32_t, std::int32_t>{1024, 0}));

    ASSERT_TRUE(configurator_->set_config_position(sim2, 3000, 100).has_value());
    EXPECT_EQ(host_->last_apply_options(), kApplyNoOptimization | kApplyWaitForChange);
    // Only the position changes, the size is kept: 3000 + 1024 = 4024 and 100 + 768 = 868. The
    // position is taken as given, even though the rectangle now overlaps SIM-3, which extend put
    // at 2048 to 3328.
    EXPECT_EQ(monitor("SIM-2").desktop_rect(), (Rect{3000, 100, 4024, 868}));

    host_->fail_next_apply(5);
    const auto failed = configurator_->set_config_position(sim2, 0, 0);
    ASSERT_FALSE(failed.has_value());
    // The platform error comes back wrapped as a MonitorError, hence the prefix.
    EXPECT_EQ(to_string(failed.error()), "Apply config error: Access Denied");

    ScopedCapture capture;
    // sim2 is a copy taken earlier, so it can still be asked about after its monitor has left the
    // host.
    ASSERT_TRUE(host_->remove_monitor("SIM-2"));
    position = configurator_->config_position(sim2);
    ASSERT_TRUE(position.has_value());
    // A monitor that is not found gives 0,0 as a success. The value alone cannot be told from a
    // monitor really placed at the origin; the warning is the only sign.
    EXPECT_EQ(*position, (std::pair<std::int32_t, std::int32_t>{0, 0}));
    EXPECT_TRUE(capture.contains("orvik_monitor::configuration", Level::Warn,
                                 "Unable to find monitor in config, returning 0,0"));
}

}  // namespace
}  // namespace orvik_monitor
