// Opening units of the emulated bench, and finding them again after a software reset or a
// display-mode change, on a virtual clock: the DDC re-acquire and the USB-C re-open.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nyra/device/ddc/nyravcp.hpp>
#include <nyra/device/device.hpp>
#include <nyra/device/manager.hpp>
#include <nyra/device/usbc/usbc.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/configuration.hpp>

#include "nyra_sim/bench.hpp"

namespace {

using namespace std::chrono_literals;
using nyra::device::DeviceAccessError;
using nyra::device::DeviceCandidate;
using nyra::device::DeviceHost;
using nyra::device::DisplayMode;
using nyra::sim::Bench;
using orvik_logger::Level;
using orvik_logger::ScopedCapture;

constexpr std::string_view kDdcTarget = "nyra::device::ddc";
constexpr std::string_view kUsbcTarget = "nyra::device::usbc";

/// The messages of the captured lines at `level` that start with `prefix`, in order.
std::vector<std::string> messages(const ScopedCapture& capture, std::string_view target,
                                  Level level, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
        if (line.target == target && line.level == level && line.message.starts_with(prefix))
            out.push_back(line.message);
    }
    return out;
}

/// "Try 0: ...", "Try 1: ..." up to `count`: the prefixes of the re-open warnings.
void expect_numbered_tries(const std::vector<std::string>& warnings, int count) {
    ASSERT_EQ(warnings.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(warnings[static_cast<std::size_t>(i)].starts_with(
            fmt::format("Try {}: Timeout waiting for device reset: ", i)))
            << warnings[static_cast<std::size_t>(i)];
    }
}

class BenchDevices : public ::testing::Test {
  protected:
    void load(std::string_view scenario) {
        auto made = Bench::from_scenario(scenario, clock_);
        ASSERT_TRUE(made.has_value()) << to_string(made.error());
        bench_.emplace(std::move(*made));
        configurator_ =
            std::make_shared<orvik_monitor::DisplayConfigurator>(bench_->host(), clock_);
    }
    DeviceHost host() {
        DeviceHost h;
        h.display = bench_->host();
        h.configurator = configurator_;
        h.hid = bench_->hid();
        h.usb_vendor_id = nyra::sim::kDefaultVendorId;
        h.clock = &clock_;
        return h;
    }
    nyra::device::UsbcDevice open_usbc() {
        auto candidates = nyra::device::usbc_candidates(host());
        EXPECT_TRUE(candidates.has_value() && candidates->size() == 1u);
        auto opened = nyra::device::open_usbc(host(), candidates.value().front());
        EXPECT_TRUE(opened.has_value()) << debug(opened.error().error);
        return std::move(opened.value());
    }

    orvik_core::VirtualClock clock_;
    std::optional<Bench> bench_;
    std::shared_ptr<orvik_monitor::DisplayConfigurator> configurator_;
};

// ---- DDC open ----------------------------------------------------------------------------------

TEST_F(BenchDevices, DdcOpenReadsTheUnitBehindTheLaterOfTwoMonitorsWithOneSerial) {
    load(R"({"ddc": [{"monitor": "HDMI-1", "serial": 500, "nyra_id": 1},
                     {"monitor": "HDMI-2", "serial": 500, "nyra_id": 2, "kind": "mdp"}]})");
    ScopedCapture capture;
    auto opened = nyra::device::open(host(), DeviceCandidate::ddc(500));
    ASSERT_TRUE(opened.has_value()) << debug(opened.error().error);
    const auto& device = std::get<nyra::device::DdcDevice>(*opened);
    EXPECT_EQ(device.device_info().nyra_id, 2u);
    EXPECT_EQ(device.device_info().unit_type, nyra::device::UnitType::MiniDisplayPort);
    EXPECT_EQ(device.serial_at_open(), 500u);
    EXPECT_TRUE(capture.contains(kDdcTarget, Level::Info, "Nyra device serial: 500 || 500"));
    // Only the chosen unit was spoken to.
    EXPECT_TRUE(bench_->ddc_units()[0]->reads().empty());
    EXPECT_FALSE(bench_->ddc_units()[1]->reads().empty());
}

// ---- USB-C re-open -----------------------------------------------------------------------------

TEST_F(BenchDevices, UsbcResetReopensTheUnitOnceItIsBack) {
    load(R"({"usbc": [{"reset_ms": 2500}]})");
    auto device = open_usbc();
    const auto& unit = bench_->usbc_units()[0];

    ScopedCapture capture;
    const auto before = clock_.now();
    auto back = nyra::device::reset(std::move(device));
    ASSERT_TRUE(back.has_value()) << debug(back.error());
    EXPECT_EQ(unit->resets(), 1u);
    // Off the bus for 2.5 s: attempts at 1 s and 2 s fail, the one at 3 s opens it.
    EXPECT_EQ(clock_.now() - before, 3s);
    expect_numbered_tries(messages(capture, kUsbcTarget, Level::Warn, "Try "), 2);
    // The new handle works, and the device read its identity again.
    EXPECT_EQ(nyra::device::usbc::read_device_info(back->handle()).value(), back->device_info());
    EXPECT_EQ(back->candidate().transport, DeviceCandidate::usbc(unit->hid_info()).transport);
}

TEST_F(BenchDevices, UsbcUnitThatNeverReturnsGivesUpAfterThirtyTries) {
    load(R"({"usbc": [{"faults": {"never_return_after_reset": true}}]})");
    auto device = open_usbc();

    ScopedCapture capture;
    const auto before = clock_.now();
    auto back = nyra::device::reset(std::move(device));
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error(), DeviceAccessError::of(DeviceAccessError::Kind::CommunicationError));
    expect_numbered_tries(messages(capture, kUsbcTarget, Level::Warn, "Try "), 30);
    const auto errors = messages(capture, kUsbcTarget, Level::Error,
                                 "Retry threshold exceeded during reopening of Nyra USB-C, "
                                 "last error: Nyra USB-C error: HID error: ");
    EXPECT_EQ(errors.size(), 1u);
    // 1 s before the first attempt and between the 30 attempts, none after the last.
    EXPECT_EQ(clock_.now() - before, 30s);
}

TEST_F(BenchDevices, UsbcDisplayModeReopensEvenWhenTheWriteFailed) {
    // Exchange 1 is the identity read of the open; exchange 2 the display-mode command.
    load(R"({"usbc": [{"faults": {"fail_exchange": 2, "message": "EPIPE"}}]})");
    auto device = open_usbc();
    const auto& unit = bench_->usbc_units()[0];

    ScopedCapture capture;
    auto back = nyra::device::set_display(std::move(device), DisplayMode::Enable);
    ASSERT_TRUE(back.has_value()) << debug(back.error());
    const auto exchanges = unit->exchanges();
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[1].kind, nyra::sim::Exchange::Kind::Write);
    EXPECT_EQ(exchanges[1].bytes,
              (std::vector<std::uint8_t>{0xE1, 0x07, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(exchanges[1].failed);
    EXPECT_EQ(exchanges[2].kind, nyra::sim::Exchange::Kind::GetFeature);
    EXPECT_EQ(exchanges[2].report_id, 0xE0);
    EXPECT_FALSE(exchanges[2].failed);
    EXPECT_TRUE(capture.contains(kUsbcTarget, Level::Error, "Error setting display: EPIPE"));
    EXPECT_EQ(back->device_info().unit_type, nyra::device::UnitType::Usbc);
}

TEST_F(BenchDevices, UsbcResetThatCannotBeSentDropsTheDevice) {
    load(R"({"usbc": [{"faults": {"fail_exchange": 2, "message": "EPIPE"}}]})");
    auto device = open_usbc();
    const auto before = clock_.now();
    auto back = nyra::device::reset(std::move(device));
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error(), DeviceAccessError::from(nyra::device::UsbcError{
                                nyra::device::UsbcError::Kind::HidError, "EPIPE"}));
    // No re-open: nothing waited for, nothing more sent.
    EXPECT_EQ(clock_.now(), before);
    EXPECT_EQ(bench_->usbc_units()[0]->exchanges().size(), 2u);
}

}  // namespace
