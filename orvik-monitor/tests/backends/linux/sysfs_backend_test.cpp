// The DRM sysfs backend on a connector tree the test writes: card0-HDMI-A-1 connected with a
// test screen's EDID and a DDC link, card0-DP-1 disconnected.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <edid/builder.hpp>

#include "orvik_monitor/display_enumerator.hpp"
#include "orvik_monitor/linux.hpp"

namespace orvik_monitor {
namespace {

namespace fs = std::filesystem;

// Opening the stream truncates the file, so writing the same path again replaces its text. Binary
// mode keeps the EDID bytes unchanged, and the temporary stream closes at the end of the
// statement, before the backend can read.
void write_file(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
}

class SysfsTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test's own name is part of the folder name, so two tests of this fixture do not
        // share a tree.
        root_ =
            fs::temp_directory_path() /
            ("orvik-sysfs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended before TearDown may have left its tree behind. Creating the ddc link
        // again would then throw, because the link already exists.
        fs::remove_all(root_);
        const auto image = edid::build_test_screen_edid(edid::kScreenB);
        ASSERT_TRUE(image.has_value());
        edid_.assign(image->begin(), image->end());

        const fs::path hdmi = root_ / "card0-HDMI-A-1";
        fs::create_directories(hdmi);
        fs::create_directories(root_ / "i2c-7");
        write_file(hdmi / "status", "connected\n");
        write_file(hdmi / "enabled", "enabled\n");
        write_file(hdmi / "edid",
                   std::string_view(reinterpret_cast<const char*>(edid_.data()), edid_.size()));
        // Unsorted and with 1280x960 twice, so that sorting and the removal of duplicates both
        // show: four lines become three modes.
        write_file(hdmi / "modes", "1280x960\n1024x768\n1280x960\n800x600\n");
        // The expected bus /dev/i2c-7 comes from the name of the folder this link points to.
        fs::create_directory_symlink(root_ / "i2c-7", hdmi / "ddc");

        const fs::path dp = root_ / "card0-DP-1";
        fs::create_directories(dp);
        write_file(dp / "status", "disconnected\n");
        write_file(dp / "enabled", "disabled\n");
        write_file(dp / "edid", "");
        write_file(dp / "modes", "");

        // Entries that are not connectors.
        fs::create_directories(root_ / "card0");
        write_file(root_ / "version", "drm 1.1.0 20060810\n");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    std::vector<std::uint8_t> edid_;
};

TEST_F(SysfsTree, ListsTheConnectedConnectorWithItsEdidModesAndBus) {
    std::vector<std::string> opened;
    // The opener notes the bus it is asked for and returns an empty channel, so the test needs no
    // I2C device.
    auto backend = make_sysfs_backend(root_, [&](const OutputInfo& output) {
        opened.push_back(output.ddc_bus);
        return std::shared_ptr<DdcChannel>{};
    });
    const auto monitors = enum_monitors(backend);
    ASSERT_TRUE(monitors.has_value()) << to_string(monitors.error());
    ASSERT_EQ(monitors->size(), 1u);
    const HostMonitor& m = monitors->front();
    EXPECT_EQ(m.device_name(), "card0-HDMI-A-1");
    EXPECT_EQ(m.adapter_name(), "card0");
    EXPECT_EQ(m.index(), 0u);
    EXPECT_EQ(m.edid(), edid_);
    EXPECT_EQ(m.vendor_info(), (VendorInfo{"ZKR", 1300, 20000, 0, 2020}));
    EXPECT_EQ(m.product_name(), "Screen B");
    EXPECT_EQ(m.physical_size(), (Size2{400, 300}));
    EXPECT_TRUE(m.output().attached_to_desktop);
    // Sorted, duplicates gone, the largest last; sysfs gives no refresh rate.
    ASSERT_EQ(m.output().modes.size(), 3u);
    EXPECT_EQ(m.output().modes.front().width, 800u);
    EXPECT_EQ(m.native_mode(), (ModeTriple{1280, 960, 0}));
    // No desktop without a display server.
    EXPECT_EQ(m.desktop_rect(), Rect{});
    EXPECT_EQ(m.current_mode(), ModeTriple{});
    // 400 mm are 15.75 inches and 1280 / 15.75 is 81.3; 960 px over 300 mm gives the same, so both
    // axes come out as 81.
    EXPECT_EQ(m.dpi().raw, (DpiPair{81, 81}));  // 1280 px over 400 mm
    // The bus is opened when the channel is first asked for, not by the enumeration.
    EXPECT_TRUE(opened.empty());
    // This call runs the opener, so the check that nothing was opened has to come before it. The
    // opener's empty channel comes back as a null pointer.
    EXPECT_EQ(m.control(), nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"/dev/i2c-7"});
    EXPECT_TRUE(m.is_connected());
}

TEST_F(SysfsTree, IsConnectedFollowsTheStatusFile) {
    auto backend = make_sysfs_backend(root_);
    const auto monitors = enum_monitors(backend);
    ASSERT_TRUE(monitors.has_value());
    ASSERT_EQ(monitors->size(), 1u);
    // The monitor object was made while the status was still "connected", so the next check passes
    // only if is_connected reads the file again.
    write_file(root_ / "card0-HDMI-A-1" / "status", "disconnected\n");
    EXPECT_FALSE(monitors->front().is_connected());
    // Losing the last connected connector is not an error: the enumeration still has a value, an
    // empty list.
    EXPECT_TRUE(enum_monitors(backend)->empty());
}

TEST_F(SysfsTree, HasNoDisplayConfiguration) {
    auto backend = make_sysfs_backend(root_);
    EXPECT_FALSE(backend->read_layout().has_value());
    const Placement p{"card0-HDMI-A-1", true, 0, 0, 1024, 768};
    // The span is a view of the single local placement, which has to outlive the call.
    const auto applied = backend->apply_layout(std::span(&p, 1), 0);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(), ConfigError::not_supported());
}

// A folder that does not exist counts as a host without monitors, not as a failed enumeration.
TEST(SysfsMissingFolder, GivesNoMonitors) {
    auto backend = make_sysfs_backend("/nonexistent/drm");
    const auto monitors = enum_monitors(backend);
    ASSERT_TRUE(monitors.has_value());
    EXPECT_TRUE(monitors->empty());
}

}  // namespace
}  // namespace orvik_monitor
