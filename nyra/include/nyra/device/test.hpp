#pragma once
// Records of the device test suite: a test's identity, its outcome and result, and the
// callback through which a run reports progress.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "nyra/device/error.hpp"

namespace nyra::device::test {

using Duration = std::chrono::nanoseconds;

/// Identity of one test in a run. Made from a test kind it carries number 1; the runner
/// replaces the number with the test's position.
struct TestInfo {
    std::string name;
    std::string details;
    std::uint8_t number = 1;

    friend bool operator==(const TestInfo&, const TestInfo&) = default;
};

/// Debug form: TestInfo { number: 0, name: "Identity", details: "Any" }.
std::string debug(const TestInfo& info);

struct TestErrorKind {
    enum class Kind {
        InvalidFirmware,
        DeviceError,
        InvalidTestResult,
        Skipped,
        MissingSupportFile
    };
    Kind kind = Kind::InvalidTestResult;
    DeviceAccessError device;  // DeviceError only

    friend bool operator==(const TestErrorKind&, const TestErrorKind&) = default;
};

std::string to_string(const TestErrorKind& k);
std::string debug(const TestErrorKind& k);

struct TestError {
    TestErrorKind kind;
    std::string details;
    Duration duration{0};

    friend bool operator==(const TestError&, const TestError&) = default;
};

/// "<kind text> Details: <details> Duration: <ms>ms".
std::string to_string(const TestError& e);
/// TestError { kind: InvalidTestResult, details: "...", duration: 1.234s }.
std::string debug(const TestError& e);

namespace outcome {
struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
};
struct Running {
    std::optional<std::uint8_t> progress;
    friend bool operator==(const Running&, const Running&) = default;
};
struct Skipped {
    friend bool operator==(const Skipped&, const Skipped&) = default;
};
struct Success {
    friend bool operator==(const Success&, const Success&) = default;
};
struct Failure {
    TestError error;
    friend bool operator==(const Failure&, const Failure&) = default;
};
}  // namespace outcome

using TestOutcome = std::variant<outcome::Pending, outcome::Running, outcome::Skipped,
                                 outcome::Success, outcome::Failure>;

struct TestResult {
    TestInfo info;
    TestOutcome result;
    Duration duration{0};
    std::string result_details;

    friend bool operator==(const TestResult&, const TestResult&) = default;
};

/// Debug forms used by the runner's log lines: Pending, Running(Some(42)), Skipped, Success,
/// Failure(TestError { ... }); TestResult { info: TestInfo { ... }, result: Success, duration:
/// 1.234s, result_details: "Firmware 1.4.2" }.
std::string debug(const TestOutcome& o);
std::string debug(const TestResult& r);

/// Receives a run's progress on the runner's thread: `started` with the numbered info before
/// each test, `finished` with the numbered info and the result after it (no result when the
/// outcome is still Pending).
class TestEventCallback {
  public:
    virtual ~TestEventCallback() = default;
    virtual void started(const TestInfo& numbered) = 0;
    virtual void finished(const TestInfo& numbered, const std::optional<TestResult>& result) = 0;
};

/// Debug form of a duration the way log lines print it: "1.234s", "400µs", "0ns".
std::string debug_duration(Duration d);

}  // namespace nyra::device::test
