#pragma once
// A bench on the virtual clock with its only unit, for tests that run test procedures on it and
// look at what the unit and the virtual host saw: the device host as the station builds it, a
// firmware folder holding the update images of nyra/tests/fixtures/firmware under the names
// the units look for, and a validation service that accepts every unit.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nyra/device/device.hpp>
#include <nyra/device/manager.hpp>
#include <nyra/device/runner.hpp>
#include <nyra_genuine/quask.hpp>
#include <nyra_test_support/loopback.hpp>
#include <orvik_core/clock.hpp>
#include <orvik_monitor/configuration.hpp>
#include <orvik_monitor/events.hpp>

#include "nyra_sim/bench.hpp"

namespace nyra_sim_tests {

/// Accepts every unit.
class AcceptingValidator final : public nyra_genuine::quask::Validator {
  public:
    std::expected<nyra_genuine::quask::ComputerParameters, nyra_genuine::quask::ValidationError>
    computer_parameters() override {
        return nyra_genuine::quask::ComputerParameters{"N/A", "0A:1B:2C:3D:4E:5F", "TBD"};
    }
    std::expected<void, nyra_genuine::quask::ValidationError> validate(
        const nyra_genuine::quask::Parameters&) override {
        return {};
    }
};

class UnitOnBench : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        const auto beside = folder_.path() / "resources";
        const auto local = folder_.path() / "local";
        std::filesystem::create_directories(beside);
        std::filesystem::create_directories(local);
        const auto fixtures = std::filesystem::path(NYRA_FIXTURE_DIR) / "firmware";
        // Both images carry version 2.5.3 build 40000.
        std::filesystem::copy_file(fixtures / "usbc-update.fw",
                                   beside / "nyra-usbc-2_5_3_40000.fw");
        std::filesystem::copy_file(fixtures / "ddc-update.fw", beside / "nyra-hdmi-2_5_3_40000.fw");
        env_.validator = &validator_;
        env_.firmware_folders = {beside, local};
    }

    /// Builds the bench. With `announce`, the host's changes reach the display configuration
    /// through a display-change listener as they do in the station, so a wait for a change to
    /// be announced ends as soon as the host announces it; without, every such wait lasts its
    /// whole 5 s.
    void load(std::string_view scenario, bool announce = false) {
        auto made = nyra::sim::Bench::from_scenario(scenario, clock_);
        ASSERT_TRUE(made.has_value()) << to_string(made.error());
        bench_.emplace(std::move(*made));
        configurator_ =
            std::make_shared<orvik_monitor::DisplayConfigurator>(bench_->host(), clock_);
        if (announce) {
            listener_.emplace(clock_);
            configurator_->listen_to(*listener_);
            announcing_ = bench_->announce_to(*listener_);
        }
    }

    nyra::device::DeviceHost host() {
        nyra::device::DeviceHost h;
        h.display = bench_->host();
        h.configurator = configurator_;
        h.hid = bench_->hid();
        h.usb_vendor_id = nyra::sim::kDefaultVendorId;
        h.clock = &clock_;
        return h;
    }

    /// Opens the bench's only unit (a USB-C one first, as the station looks for units), telling
    /// its waits to `waits_`.
    std::optional<nyra::device::NyraDevice> open_only() {
        nyra::device::DeviceManager manager(host(), nullptr);
        auto candidates = manager.candidates();
        EXPECT_EQ(candidates.size(), 1u) << "units on the bench";
        if (candidates.empty()) return std::nullopt;
        candidates.front().waits = waits_;
        auto opened = manager.open(candidates.front());
        EXPECT_TRUE(opened.has_value()) << debug(opened.error().error);
        if (!opened) return std::nullopt;
        return std::move(*opened);
    }

    /// Opens the unit and runs one test on it. None when the unit cannot be opened (a test
    /// failure already).
    std::optional<nyra::device::test::RunTestOutcome<nyra::device::NyraDevice>> run_one(
        const nyra::device::test::TestKind& kind) {
        auto unit = open_only();
        if (!unit) return std::nullopt;
        return nyra::device::test::run_test(std::move(*unit), kind, env_);
    }

    // Destroyed in reverse order: the announcements stop before the configurator and the bench
    // go, and the listener outlives both.
    orvik_core::VirtualClock clock_;
    std::optional<orvik_monitor::DisplayEventListener> listener_;
    std::optional<nyra::sim::Bench> bench_;
    std::shared_ptr<orvik_monitor::DisplayConfigurator> configurator_;
    orvik_monitor::sim::SimHost::Subscription announcing_;
    nyra_test_support::TempFolder folder_{"nyra-unit-on-bench"};
    AcceptingValidator validator_;
    nyra::device::test::TestEnvironment env_;
    /// Told the opened unit's long waits (none: nobody is told).
    nyra::device::WaitProgress waits_;
};

}  // namespace nyra_sim_tests
