// The Windows power request behind the keep-awake: the calls it makes, recorded, and the system's
// own calls where the system has them.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nyra_test_support/portable.hpp>

#include "ui/backends/windows/keep_awake_windows.hpp"

namespace nyra_test_gui::ui {
namespace {

const HANDLE kRequest = reinterpret_cast<HANDLE>(0x4711);

std::string type_name(POWER_REQUEST_TYPE type) {
    switch (type) {
        case PowerRequestSystemRequired:
            return "system";
        case PowerRequestDisplayRequired:
            return "display";
        default:
            return "other " + std::to_string(static_cast<int>(type));
    }
}

/// Power-request calls that write down what they were asked; `created` is what create answers.
struct Recorder {
    HANDLE created = kRequest;
    std::vector<std::string> calls;

    PowerRequestCalls calls_table() {
        auto handle_text = [this](HANDLE h) {
            return h == kRequest ? std::string("request") : std::string("?");
        };
        return {
            [this](const wchar_t* reason) {
                calls.push_back("create " + std::string(reason, reason + std::wcslen(reason)));
                return created;
            },
            [this, handle_text](HANDLE h, POWER_REQUEST_TYPE t) {
                calls.push_back("set " + handle_text(h) + " " + type_name(t));
                return true;
            },
            [this, handle_text](HANDLE h, POWER_REQUEST_TYPE t) {
                calls.push_back("clear " + handle_text(h) + " " + type_name(t));
                return true;
            },
            [this, handle_text](HANDLE h) {
                calls.push_back("close " + handle_text(h));
                return true;
            },
        };
    }
};

TEST(PowerKeepAwake, HoldsSystemAndDisplayRequiredUntilReleased) {
    Recorder recorder;
    {
        KeepAwake keep_awake(std::make_unique<PowerKeepAwakeRequest>(recorder.calls_table()));
        keep_awake.take();
        keep_awake.take();  // held already: nothing is asked twice
        EXPECT_TRUE(keep_awake.held());
        EXPECT_EQ(recorder.calls,
                  (std::vector<std::string>{
                      "create The Nyra test suite needs the system to stay on to complete "
                      "testing.",
                      "set request system", "set request display"}));
        keep_awake.release();
        EXPECT_FALSE(keep_awake.held());
        keep_awake.release();  // not held: nothing more
    }                          // and nothing when it goes
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{
                  "create The Nyra test suite needs the system to stay on to complete testing.",
                  "set request system", "set request display", "clear request system",
                  "clear request display", "close request"}));
}

TEST(PowerKeepAwake, ARequestThatCannotBeMadeIsNeitherSetNorClosed) {
    for (const HANDLE failed : {INVALID_HANDLE_VALUE, HANDLE{nullptr}}) {
        Recorder recorder;
        recorder.created = failed;
        {
            KeepAwake keep_awake(std::make_unique<PowerKeepAwakeRequest>(recorder.calls_table()));
            keep_awake.take();
            EXPECT_TRUE(keep_awake.held());  // the window runs all the same
        }
        ASSERT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(recorder.calls[0].rfind("create ", 0), 0u);
    }
}

TEST(PowerKeepAwake, TheSystemsRequestIsMadeAndGivenBack) {
    const PowerRequestCalls system = PowerRequestCalls::system();
    const HANDLE request = system.create(L"The Nyra test suite needs the system to stay on.");
    if (nyra_test_support::running_under_wine()) {
        // Wine 8 has no power requests: the call fails as not implemented, and the window then
        // runs without one (the recorded calls above show what it asks for).
        const DWORD error = GetLastError();
        if (request == INVALID_HANDLE_VALUE && error == ERROR_CALL_NOT_IMPLEMENTED) {
            GTEST_SKIP() << "Wine has no power requests (error " << error << ")";
        }
    }
    ASSERT_NE(request, INVALID_HANDLE_VALUE) << "PowerCreateRequest failed: " << GetLastError();
    ASSERT_NE(request, nullptr);
    for (const POWER_REQUEST_TYPE type :
         {PowerRequestSystemRequired, PowerRequestDisplayRequired}) {
        EXPECT_TRUE(system.set(request, type)) << type_name(type) << ": " << GetLastError();
        EXPECT_TRUE(system.clear(request, type)) << type_name(type) << ": " << GetLastError();
    }
    EXPECT_TRUE(system.close(request));
}

}  // namespace
}  // namespace nyra_test_gui::ui
