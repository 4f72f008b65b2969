// The monitors' densities in the system profile ("dpi" of every report): dots per inch, the
// logical resolution over the EDID's image size in inches.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <edid/builder.hpp>
#include <orvik_monitor/sim_host.hpp>

#include "orvik_sysinfo/monitors.hpp"

namespace orvik_sysinfo {
namespace {

using orvik_monitor::sim::SimHost;
using orvik_monitor::sim::SimMonitor;

// Each case goes through the whole path: an EDID is built from the two sizes, a simulated monitor
// carries it, and the dpi pair is read from what collect_monitors returns. For the first case that
// is 1024 * 25.4 / 400 = 65.024.
TEST(MonitorDensity, DotsPerInchOfTheLogicalResolutionOverTheImageSize) {
    struct Case {
        const char* what;
        edid::Dimensions pixels;
        edid::Dimensions millimetres;
        // 192 is twice 96, so 3840 pixels count as 1920 logical ones: 1920 * 25.4 / 597 = 81.6884.
        std::optional<std::uint32_t> effective_dpi;  // none: 96, no scaling
        // The axes are worked out apart, because whole millimetres make them differ: 1920 * 25.4 /
        // 527 = 92.5389 but 1080 * 25.4 / 296 = 92.6757.
        double dpi_x;
        double dpi_y;
    };
    // Expected: pixels * 25.4 / mm, worked out by hand.
    const Case cases[] = {
        {"a test screen, 1024 px across 400 mm", {1024, 768}, {400, 300}, {}, 65.024, 65.024},
        {"a 24-inch full-HD monitor", {1920, 1080}, {527, 296}, {}, 92.5389, 92.6757},
        {"a 27-inch 4K monitor", {3840, 2160}, {597, 336}, {}, 163.3769, 163.2857},
        {"the same at 200 %: the logical resolution counts",
         {3840, 2160},
         {597, 336},
         192,
         81.6884,
         81.6429},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = edid::build_usbc_edid({c.pixels, c.millimetres, 60}, 1, 1);
        ASSERT_TRUE(image) << edid::to_string(image.error());
        auto host = std::make_shared<SimHost>();
        SimMonitor m;
        m.name = "Screen";
        m.edid.assign(image->begin(), image->end());
        m.width = c.pixels.width;
        m.height = c.pixels.height;
        if (c.effective_dpi) {
            orvik_monitor::Dpi dpi;
            // The four kinds get one value, so the result does not hang on which of them the
            // collector reads.
            dpi.effective = dpi.angular = dpi.raw =
                dpi.default_dpi = {*c.effective_dpi, *c.effective_dpi};
            m.dpi = dpi;
        }
        host->add_monitor(std::move(m));

        const auto monitors = collect_monitors(host, "test");
        // The checks below index element 0, so a wrong count has to end the test here.
        ASSERT_EQ(monitors.size(), 1u);
        // The expected values are rounded to four decimals, which the tolerance has to cover.
        EXPECT_NEAR(monitors[0].dpi[0], c.dpi_x, 1e-3);
        EXPECT_NEAR(monitors[0].dpi[1], c.dpi_y, 1e-3);
    }
}

}  // namespace
}  // namespace orvik_sysinfo
