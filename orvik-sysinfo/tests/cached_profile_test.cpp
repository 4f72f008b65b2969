// The kept machine profile: when it is reused and when a new one is collected, on a virtual
// clock.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "orvik_sysinfo/cached_profile.hpp"

namespace orvik_sysinfo {
namespace {

using namespace std::chrono_literals;

// Counts its collections and tells them apart by the model it reports; fails when told to.
class CountingProfile final : public SystemProfile {
  public:
    int collections = 0;
    bool fail_next = false;
    OsInfo collect_os_info() override { return OsInfo{}; }
    std::expected<MachineInfo, SysinfoError> collect_machine_info() override {
        ++collections;
        if (fail_next) {
            fail_next = false;
            return std::unexpected(
                SysinfoError{SysinfoError::Kind::SystemFileError, "cannot read /proc/cpuinfo"});
        }
        MachineInfo machine;
        machine.model = "collection " + std::to_string(collections);
        return machine;
    }
};

class CachedProfileTest : public ::testing::Test {
  protected:
    CachedProfileTest() {
        auto inner = std::make_unique<CountingProfile>();
        inner_ = inner.get();
        cached_ = std::make_unique<CachedSystemProfile>(
            std::move(inner), [this] { return signature_; }, clock_);
    }
    orvik_core::VirtualClock clock_;
    std::optional<std::string> signature_ = "DP-1|card0|0,0,1920,1080|00ff";
    CountingProfile* inner_ = nullptr;
    std::unique_ptr<CachedSystemProfile> cached_;
};

TEST_F(CachedProfileTest, RefreshRule) {
    struct Step {
        const char* label;
        orvik_core::Duration advance;
        std::optional<std::string> signature;
        int collections_after;  // the inner profile's count once the step has asked
    };
    const std::string a = "DP-1|card0|0,0,1920,1080|00ff";
    const std::string b = "DP-1|card0|0,0,1280,720|00ff";
    const Step steps[] = {
        {"first report collects", 0s, a, 1},
        {"half a second later: kept", 500ms, a, 1},
        {"just under a minute after collecting: kept", 59'499ms, a, 1},
        {"a minute after collecting: collected again", 1ms, a, 2},
        {"displays unchanged: kept", 1s, a, 2},
        {"mode changed: collected", 1s, b, 3},
        {"same again: kept", 1s, b, 3},
        {"signature unreadable: collected", 1s, std::nullopt, 4},
        {"readable again: nothing was kept, collected", 1s, b, 5},
        {"then kept", 1s, b, 5},
        {"back to the first mode: collected", 1s, a, 6},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        clock_.sleep_for(step.advance);
        signature_ = step.signature;
        const auto machine = cached_->collect_machine_info();
        ASSERT_TRUE(machine.has_value());
        EXPECT_EQ(inner_->collections, step.collections_after);
        // Whether kept or new, the answer is the latest collection.
        EXPECT_EQ(machine->model, "collection " + std::to_string(inner_->collections));
    }
}

// A failure is passed on and not kept: the next report tries again, and what it collects is
// kept from then on.
TEST_F(CachedProfileTest, FailureIsNotKept) {
    ASSERT_TRUE(cached_->collect_machine_info().has_value());
    clock_.sleep_for(kMachineProfileMaxAge);
    inner_->fail_next = true;
    const auto failed = cached_->collect_machine_info();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, SysinfoError::Kind::SystemFileError);
    clock_.sleep_for(100ms);
    const auto retried = cached_->collect_machine_info();
    ASSERT_TRUE(retried.has_value());
    EXPECT_EQ(retried->model, "collection 3");
    EXPECT_EQ(cached_->collect_machine_info()->model, "collection 3");
    EXPECT_EQ(inner_->collections, 3);
}

}  // namespace
}  // namespace orvik_sysinfo
