#pragma once
// Keeps the machine and its screens awake while the window's loop runs, so that a long test
// run is not interrupted by sleep or the screen saver.
//
// Each platform has its own request (backends/<platform>/keep_awake_<platform>.cpp): on Windows a
// power request, active for "system required" and "display required"; on Linux a logind sleep
// inhibitor and the desktop's screen-saver inhibition over D-Bus. A platform facility that is
// missing is not an error: that part of the request then holds nothing.

#include <memory>

namespace nyra_test_gui::ui {

inline constexpr const char* kKeepAwakeReason =
    "The Nyra test suite needs the system to stay on to complete testing.";

/// What a platform does to keep the machine awake. KeepAwake calls take() and release() in
/// pairs, never twice in a row.
class KeepAwakeRequest {
  public:
    virtual ~KeepAwakeRequest() = default;
    virtual void take() = 0;
    virtual void release() = 0;
};

/// The request of the platform the tool is built for.
std::unique_ptr<KeepAwakeRequest> platform_keep_awake_request();

class KeepAwake {
  public:
    /// The platform's own request.
    KeepAwake();
    /// Another request (tests give one that talks to stand-ins).
    explicit KeepAwake(std::unique_ptr<KeepAwakeRequest> request);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    /// Takes the request unless it is held already. May block for a few seconds.
    void take();
    /// Releases what take() obtained; does nothing when the request is not held.
    void release();
    bool held() const { return held_; }

  private:
    std::unique_ptr<KeepAwakeRequest> request_;
    bool held_ = false;
};

}  // namespace nyra_test_gui::ui
