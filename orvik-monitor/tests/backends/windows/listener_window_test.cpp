// The hidden listener window: what each window message means, and the window itself under Wine,
// driven by the messages the system would post or send it and by a real display change the
// system broadcasts.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include <orvik_core/clock.hpp>

#include "backends/windows/listener_window.hpp"
#include "orvik_monitor/windows.hpp"

namespace orvik_monitor {
// Failure messages name the events.
static void PrintTo(DisplayEvent e, std::ostream* os) {
    *os << debug(e);
}
}  // namespace orvik_monitor

namespace orvik_monitor::windows {
namespace {

using namespace std::chrono_literals;

constexpr auto kM = DisplayEvent::MonitorConfigurationChanged;
constexpr auto kD = DisplayEvent::DeviceConfigurationChanged;
constexpr auto kLookup = DisplayEvent::DisplayConfigurationLookup;

TEST(ListenerMessages, WhatEachMessageRaises) {
    struct Case {
        const char* name;
        UINT message;
        WPARAM wparam;
        std::optional<DisplayEvent> event;
    };
    const Case cases[] = {
        {"display change", WM_DISPLAYCHANGE, 32, kM},
        {"devices changed", WM_DEVICECHANGE, 0x0007, kD},
        {"device arrived", WM_DEVICECHANGE, 0x8000, kD},
        {"suspend", WM_POWERBROADCAST, kPowerSuspend, DisplayEvent::Sleep},
        {"automatic resume", WM_POWERBROADCAST, kPowerResumeAutomatic, DisplayEvent::Resume},
        {"resume after user input", WM_POWERBROADCAST, 7, std::nullopt},
        {"power status change", WM_POWERBROADCAST, 10, std::nullopt},
        {"a timer", WM_TIMER, 100, std::nullopt},
        {"settings change", WM_SETTINGCHANGE, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(event_of_message(c.message, c.wparam), c.event);
    }
}

/// The events one callback saw; waits for a count of them (the real broadcast arrives on the
/// window's thread in its own time).
class Recorder {
  public:
    DisplayCallback callback() {
        return [this](DisplayEvent e) {
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(e);
            }
            cv_.notify_all();
        };
    }
    std::vector<DisplayEvent> events() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    /// Waits for the n-th event; the bound only keeps a broken host from hanging the suite.
    bool wait_for_count(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 30s, [&] { return seen_.size() >= n; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<DisplayEvent> seen_;
};

class ListenerWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        auto started = std::make_unique<ListenerWindow>(listener, error);
        ASSERT_NE(started->window(), nullptr) << error;
        window = started->window();
        source = std::move(started);
        listener.add_callback(recorder.callback());
    }
    /// Hands the window one message and returns, with the window's answer, when it has handled
    /// it and the listener has dispatched what it raised.
    LRESULT send(UINT message, WPARAM wparam) {
        const LRESULT answer = SendMessageW(window, message, wparam, 0);
        listener.sync();
        return answer;
    }

    orvik_core::VirtualClock clock;
    DisplayEventListener listener{clock};
    Recorder recorder;
    std::unique_ptr<EventSource> source;
    HWND window = nullptr;
};

TEST(ListenerWindowClass, TheWindowIsFoundByItsClassNameUntilItIsClosed) {
    orvik_core::VirtualClock clock;
    DisplayEventListener listener(clock);
    auto started = start_listener_window(listener);
    ASSERT_TRUE(started.has_value()) << started.error();
    const HWND window = FindWindowW(L"OrvikMonitorListener", nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetParent(window), nullptr);
    started->reset();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(FindWindowW(L"OrvikMonitorListener", nullptr), nullptr);
}

TEST_F(ListenerWindowTest, PostedChangesGiveEachChangeThenOneLookupASecondAfterTheLast) {
    // Posted, as the system queues them, through the window's message loop.
    PostMessageW(window, WM_DISPLAYCHANGE, 32, 0);
    PostMessageW(window, WM_DISPLAYCHANGE, 32, 0);
    PostMessageW(window, WM_DEVICECHANGE, 0x0007, 0);
    ASSERT_TRUE(recorder.wait_for_count(3));
    listener.sync();
    EXPECT_EQ(recorder.events(), (std::vector{kM, kM, kD}));

    clock.advance(999ms);
    listener.sync();
    EXPECT_EQ(recorder.events().size(), 3u) << "the lookup came before the second was over";
    clock.advance(1ms);
    listener.sync();
    EXPECT_EQ(recorder.events(), (std::vector{kM, kM, kD, kLookup}));
    clock.advance(5s);
    listener.sync();
    EXPECT_EQ(recorder.events().size(), 4u) << "a burst gives one lookup";
}

TEST_F(ListenerWindowTest, PowerBroadcastsOfSuspendAndAutomaticResumeOnlyAndEveryQueryIsGranted) {
    EXPECT_EQ(send(WM_POWERBROADCAST, 10), TRUE);
    EXPECT_EQ(send(WM_POWERBROADCAST, kPowerSuspend), TRUE);
    // The query before a suspend (PBT_APMQUERYSUSPEND): the listener never refuses it.
    EXPECT_EQ(send(WM_POWERBROADCAST, 0), TRUE);
    EXPECT_EQ(send(WM_POWERBROADCAST, 7), TRUE);
    EXPECT_EQ(send(WM_POWERBROADCAST, kPowerResumeAutomatic), TRUE);
    clock.advance(5s);
    listener.sync();
    EXPECT_EQ(recorder.events(), (std::vector{DisplayEvent::Sleep, DisplayEvent::Resume}));
}

TEST_F(ListenerWindowTest, TheSystemsBroadcastOfARealDisplayChangeArrives) {
    DEVMODEW current{};
    current.dmSize = sizeof(current);
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current));
    // Another mode the display offers.
    DEVMODEW other{};
    other.dmSize = sizeof(other);
    bool found = false;
    for (DWORD i = 0; !found && EnumDisplaySettingsW(nullptr, i, &other); ++i) {
        found = other.dmPelsWidth != current.dmPelsWidth;
    }
    if (!found) GTEST_SKIP() << "the display offers a single mode";

    other.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    ASSERT_EQ(ChangeDisplaySettingsExW(nullptr, &other, nullptr, 0, nullptr),
              DISP_CHANGE_SUCCESSFUL);
    const bool arrived = recorder.wait_for_count(1);
    current.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    ChangeDisplaySettingsExW(nullptr, &current, nullptr, 0, nullptr);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(recorder.events().front(), kM);
}

}  // namespace
}  // namespace orvik_monitor::windows
