// The default DDC/CI opener of the Linux backends on a connector tree and a device folder the
// test writes: card0-HDMI-A-1 links its bus i2c-7 as "ddc", card0-DP-1 carries its AUX channel
// i2c-9 as a child, card0-VGA-1 has no bus.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvik_core/clock.hpp>

#include "orvik_monitor/ddc.hpp"
#include "orvik_monitor/linux.hpp"

namespace orvik_monitor {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Records what the channel sends.
class RecordingDevice final : public I2cDevice {
  public:
    explicit RecordingDevice(std::vector<std::vector<std::uint8_t>>& writes) : writes_(writes) {}
    std::expected<void, DdcError> write(std::span<const std::uint8_t> bytes) override {
        writes_.emplace_back(bytes.begin(), bytes.end());
        return {};
    }
    std::expected<void, DdcError> read(std::span<std::uint8_t>) override {
        return std::unexpected(DdcError{DdcError::Kind::Io, 5, 0, "read"});
    }

  private:
    std::vector<std::vector<std::uint8_t>>& writes_;
};

class DdcOpenerTree : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("orvik-ddc-opener-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        drm_ = root_ / "drm";
        dev_ = root_ / "dev";
        fs::create_directories(dev_);

        const fs::path hdmi = drm_ / "card0-HDMI-A-1";
        fs::create_directories(hdmi);
        fs::create_directories(drm_ / "i2c-7");
        write_file(hdmi / "status", "connected\n");
        write_file(hdmi / "enabled", "enabled\n");
        fs::create_directory_symlink(drm_ / "i2c-7", hdmi / "ddc");

        const fs::path dp = drm_ / "card0-DP-1";
        fs::create_directories(dp / "i2c-9");
        write_file(dp / "status", "connected\n");

        const fs::path vga = drm_ / "card0-VGA-1";
        fs::create_directories(vga);
        write_file(vga / "status", "connected\n");
    }
    void TearDown() override { fs::remove_all(root_); }

    // An opener whose device nodes open as recording devices, noting the node asked for.
    DdcOpener recording_opener() {
        return make_i2c_ddc_opener(clock_, drm_, dev_, [this](const fs::path& node) {
            opened_.push_back(node);
            return std::expected<std::unique_ptr<I2cDevice>, DdcError>(
                std::make_unique<RecordingDevice>(writes_));
        });
    }

    orvik_core::VirtualClock clock_;
    fs::path root_;
    fs::path drm_;
    fs::path dev_;
    std::vector<fs::path> opened_;
    std::vector<std::vector<std::uint8_t>> writes_;
};

TEST_F(DdcOpenerTree, FindsTheBusOfTheOutputsConnector) {
    struct Case {
        const char* what;
        std::string device_name;
        std::string ddc_bus;
        std::optional<std::string> node;  // under dev_; none: no channel, nothing opened
    };
    const Case cases[] = {
        {"ddc link of a DRM connector", "card0-HDMI-A-1", "", "i2c-7"},
        {"AUX channel child of a DRM connector", "card0-DP-1", "", "i2c-9"},
        {"the connector wins over a stale bus", "card0-HDMI-A-1", "/dev/i2c-3", "i2c-7"},
        {"XRandR output matched to a bus by EDID", "HDMI-1", "/dev/i2c-4", "i2c-4"},
        {"connector without a bus", "card0-VGA-1", "", std::nullopt},
        {"unknown output without a bus", "HDMI-2", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        opened_.clear();
        OutputInfo output;
        output.device_name = c.device_name;
        output.ddc_bus = c.ddc_bus;
        const auto channel = recording_opener()(output);
        if (c.node) {
            ASSERT_NE(channel, nullptr);
            EXPECT_EQ(opened_, std::vector<fs::path>{dev_ / *c.node});
        } else {
            EXPECT_EQ(channel, nullptr);
            EXPECT_TRUE(opened_.empty());
        }
    }
}

TEST_F(DdcOpenerTree, TheChannelTalksToTheOpenedDevice) {
    OutputInfo output;
    output.device_name = "card0-HDMI-A-1";
    const auto channel = recording_opener()(output);
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(channel->write(0x10, 0x0132).has_value());
    EXPECT_EQ(writes_,
              std::vector<std::vector<std::uint8_t>>{ddcci::set_vcp_request(0x10, 0x0132)});
}

TEST_F(DdcOpenerTree, ADeviceThatCannotBeOpenedMeansNoChannel) {
    OutputInfo output;
    output.device_name = "card0-HDMI-A-1";
    const auto refused = make_i2c_ddc_opener(clock_, drm_, dev_, [](const fs::path& node) {
        return std::expected<std::unique_ptr<I2cDevice>, DdcError>(
            std::unexpected(DdcError{DdcError::Kind::Io, EACCES, 0, node.string() + " open"}));
    });
    EXPECT_EQ(refused(output), nullptr);

    // The real device opener: no node at all, then a node that is no I2C adapter.
    const auto real = make_i2c_ddc_opener(clock_, drm_, dev_);
    EXPECT_EQ(real(output), nullptr);
    write_file(dev_ / "i2c-7", "");
    EXPECT_EQ(real(output), nullptr);
}

TEST_F(DdcOpenerTree, TheSysfsBackendListsTheMonitorWithoutAChannel) {
    const auto backend = make_sysfs_backend(drm_, make_i2c_ddc_opener(clock_, drm_, dev_));
    const auto host = backend->read_outputs();
    ASSERT_TRUE(host.has_value());
    ASSERT_EQ(host->outputs.size(), 3u);
    EXPECT_EQ(host->outputs[1].device_name, "card0-HDMI-A-1");
    EXPECT_EQ(host->outputs[1].ddc_bus, "/dev/i2c-7");
    for (const OutputInfo& out : host->outputs) {
        SCOPED_TRACE(out.device_name);
        EXPECT_EQ(backend->open_control(out), nullptr);
    }
}

}  // namespace
}  // namespace orvik_monitor
