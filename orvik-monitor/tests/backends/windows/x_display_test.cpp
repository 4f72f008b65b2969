// The Windows backend on the host it runs on, with every view answering: Wine's DXGI needs an X
// display, so these tests run in the test orvik_monitor_tests.UnderXvfb (Wine on a private Xvfb,
// ORVIK_MONITOR_X_DISPLAY set) and skip elsewhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <orvik_core/clock.hpp>

#include "backends/windows/dxgi.hpp"
#include "backends/windows/gdi.hpp"
#include "backends/windows/windows_text.hpp"
#include "orvik_monitor/configuration.hpp"
#include "orvik_monitor/display_enumerator.hpp"
#include "orvik_monitor/windows.hpp"

namespace orvik_monitor::windows {
namespace {

// Skipping in SetUp keeps the test body from running, so the tests below can take a working
// display for granted.
class XDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the presence of the variable counts, not its value.
        if (std::getenv("ORVIK_MONITOR_X_DISPLAY") == nullptr)
            GTEST_SKIP() << "needs Wine on an X display (the test orvik_monitor_tests.UnderXvfb)";
    }
};

// Asks the system about each monitor handle that DXGI gave out and compares the two answers, so no
// screen size or name is fixed in the test.
TEST_F(XDisplay, DxgiOutputsAreTheMonitorsTheSystemKnows) {
    const auto outputs = enum_dxgi_outputs();
    ASSERT_TRUE(outputs.has_value()) << debug(outputs.error());
    ASSERT_FALSE(outputs->empty());
    for (const DxgiOutput& out : *outputs) {
        SCOPED_TRACE(out.device_name);
        EXPECT_FALSE(out.adapter.empty());
        EXPECT_TRUE(out.attached_to_desktop);
        EXPECT_FALSE(out.modes.empty());
        MONITORINFOEXW info{};
        // Must be set before the call: the size tells GetMonitorInfoW that this is the extended
        // structure, whose szDevice it then fills.
        info.cbSize = sizeof(info);
        // The output carries the handle as a plain 64-bit number, so it goes through uintptr_t to
        // become a pointer-sized HMONITOR again.
        ASSERT_TRUE(GetMonitorInfoW(
            reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(out.monitor)), &info));
        EXPECT_EQ(utf8_from_utf16(info.szDevice), out.device_name);
        EXPECT_EQ(out.desktop_rect, (Rect{info.rcMonitor.left, info.rcMonitor.top,
                                          info.rcMonitor.right, info.rcMonitor.bottom}));
    }
}

TEST_F(XDisplay, TheBackendJoinsDxgiWithTheLegacyViewAndReadsTheDpi) {
    const auto backend = make_windows_backend();
    orvik_core::VirtualClock clock;
    const auto monitors = enum_monitors(backend, clock);
    ASSERT_TRUE(monitors.has_value()) << debug(monitors.error());
    ASSERT_FALSE(monitors->empty());
    // A second, separate read of the legacy view. The comparison holds as long as the display
    // setup stays the same between the two reads.
    const auto gdi = enum_gdi_displays();
    for (const HostMonitor& m : *monitors) {
        SCOPED_TRACE(m.device_name());
        // Takes the first legacy display with that source name, the same one the join uses when a
        // source drives several monitors.
        const auto source = std::ranges::find(gdi, m.device_name(),
                                              [](const GdiDisplay& d) { return d.source.name; });
        // Has to stop the test on a miss, since the next lines dereference the iterator.
        ASSERT_NE(source, gdi.end());
        EXPECT_EQ(m.output().current_mode, source->mode);
        EXPECT_EQ(m.output().ddc_bus, source->monitor.name);
        EXPECT_EQ(m.screen_dimensions(),
                  (Size2{static_cast<std::uint32_t>(m.desktop_rect().width()),
                         static_cast<std::uint32_t>(m.desktop_rect().height())}));
        EXPECT_GT(m.dpi().effective.x, 0u);
        EXPECT_EQ(m.dpi().default_dpi, m.dpi().effective);
        EXPECT_TRUE(m.is_connected());
        // Wine keeps no EDID for its monitors and no physical monitors for DDC/CI.
        EXPECT_TRUE(m.edid().empty());
        // With the EDID empty, the name falls back to the monitor's index.
        EXPECT_EQ(m.product_name(), "Monitor " + std::to_string(m.index()));
        EXPECT_EQ(m.control(), nullptr);
    }
    EXPECT_EQ(monitors->front().normalized_rect().left, 0);
}

// Checks that the configuration and the enumeration, read separately, agree on each monitor's
// width and position.
TEST_F(XDisplay, TheConfigurationFindsEachMonitorsPath) {
    const auto backend = make_windows_backend();
    orvik_core::VirtualClock clock;
    DisplayConfigurator configurator(backend, clock);
    const auto config = configurator.query(ConfigQuery::DatabaseCurrent);
    ASSERT_TRUE(config.has_value()) << debug(config.error());
    ASSERT_FALSE(config->outputs.empty());
    const auto monitors = enum_monitors(backend, clock);
    ASSERT_TRUE(monitors.has_value());
    for (const HostMonitor& m : *monitors) {
        const auto info = monitor_configuration(*config, m);
        // An empty result means that no usable path carries this monitor's name; the assertion
        // guards the access below.
        ASSERT_TRUE(info.has_value()) << m.device_name();
        EXPECT_EQ(info->source_mode.width, static_cast<std::uint32_t>(m.desktop_rect().width()));
        const auto position = configurator.config_position(m);
        ASSERT_TRUE(position.has_value());
        // The position is in desktop coordinates, so it is compared with desktop_rect() and not
        // with the normalized rectangle.
        EXPECT_EQ(*position, std::make_pair(m.desktop_rect().left, m.desktop_rect().top));
    }
}

}  // namespace
}  // namespace orvik_monitor::windows
