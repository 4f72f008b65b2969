#pragma once
// The keep-awake request on Windows: one power request whose reason is the plain text
// kKeepAwakeReason, active for "system required" and "display required" while it is held,
// cleared for both and closed on release. The calls are a table so that tests can record them;
// their results are not acted on beyond a request that could not be made at all (nothing is
// then set, cleared or closed).

#include <windows.h>

#include <functional>

#include "ui/keep_awake.hpp"

namespace nyra_test_gui::ui {

struct PowerRequestCalls {
    /// PowerCreateRequest with a simple-string reason; INVALID_HANDLE_VALUE or null on failure.
    std::function<HANDLE(const wchar_t* reason)> create;
    std::function<bool(HANDLE, POWER_REQUEST_TYPE)> set;
    std::function<bool(HANDLE, POWER_REQUEST_TYPE)> clear;
    std::function<bool(HANDLE)> close;

    /// The system's own calls.
    static PowerRequestCalls system();
};

class PowerKeepAwakeRequest final : public KeepAwakeRequest {
  public:
    explicit PowerKeepAwakeRequest(PowerRequestCalls calls);

    void take() override;
    void release() override;

  private:
    PowerRequestCalls calls_;
    HANDLE request_ = nullptr;
};

}  // namespace nyra_test_gui::ui
