// The way from a DRM connector in sysfs to its I2C bus, and opening a bus device node.

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "orvik_monitor/ddc.hpp"
#include "orvik_monitor/linux.hpp"

using orvik_monitor::DdcError;

namespace {

// ---- bus lookup --------------------------------------------------------------------------------

class DdcBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("nyra-drm-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root / "card0-HDMI-A-1");
        std::filesystem::create_symlink("../../devices/pci0000:00/i2c-5",
                                        root / "card0-HDMI-A-1" / "ddc");
        std::filesystem::create_directories(root / "card0-DP-1" / "i2c-9");
        std::filesystem::create_directories(root / "card0-DP-1" / "drm_dp_aux0");
        std::filesystem::create_directories(root / "card0-eDP-1");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::filesystem::path root;
};

TEST_F(DdcBusTest, FindsTheBusOfAConnector) {
    struct Case {
        const char* connector;
        std::optional<std::string> bus;
    };
    const Case cases[] = {
        {"card0-HDMI-A-1", "/dev/i2c-5"},
        {"card0-DP-1", "/dev/i2c-9"},
        {"card0-eDP-1", std::nullopt},
        {"card1-HDMI-A-2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connector);
        auto bus = orvik_monitor::find_ddc_bus(root, c.connector);
        if (c.bus) {
            ASSERT_TRUE(bus.has_value());
            EXPECT_EQ(bus->string(), *c.bus);
        } else {
            ASSERT_FALSE(bus.has_value());
            EXPECT_EQ(bus.error().kind, DdcError::Kind::NoBus);
            EXPECT_EQ(bus.error().detail, c.connector);
        }
    }
}

TEST(DdcI2cDevice, OpeningAMissingNodeIsAnIoError) {
    auto device = orvik_monitor::open_i2c_device("/nonexistent/i2c-99");
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(device.error().kind, DdcError::Kind::Io);
    EXPECT_EQ(device.error().os_code, ENOENT);
    EXPECT_EQ(orvik_monitor::to_string(device.error()),
              "I/O error on /nonexistent/i2c-99 open: No such file or directory (os error 2)");
}

}  // namespace
