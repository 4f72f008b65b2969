#pragma once
// Progress rows of a test run: what the operator sees in the list and what goes into the report.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "nyra/device/progress.hpp"
#include "nyra/device/test.hpp"

namespace nyra_test_gui::test_list {

using Duration = std::chrono::nanoseconds;

namespace status {
struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
};
struct Running {
    friend bool operator==(const Running&, const Running&) = default;
};
struct Skipped {
    friend bool operator==(const Skipped&, const Skipped&) = default;
};
struct Success {
    friend bool operator==(const Success&, const Success&) = default;
};
struct Failure {
    std::string text;
    friend bool operator==(const Failure&, const Failure&) = default;
};
}  // namespace status

using RowStatus = std::variant<status::Pending, status::Running, status::Skipped, status::Success,
                               status::Failure>;

/// "Pending", "Running", "Skipped", "Success", "Failure".
std::string_view status_word(const RowStatus& s);
bool is_failure(const RowStatus& s);

/// One progress row.
struct TestInfo {
    std::string name;
    std::string details;
    std::optional<Duration> duration;
    RowStatus status = status::Pending{};
    std::uint8_t number = 0;

    friend bool operator==(const TestInfo&, const TestInfo&) = default;
};

/// Debug form: TestInfo { number: 0, name: "...", details: "", duration: None, status: Pending };
/// a finished row shows duration: Some(1.234s) and a failure status: Failure("TestError { ... }").
std::string debug(const TestInfo& row);

/// Pending row from a catalogue entry: name is "Name" or "Name (initial details)".
TestInfo row_from_catalogue(const nyra::device::test::TestInfo& entry);

/// Running row for a test that has just started.
TestInfo row_started(const nyra::device::test::TestInfo& numbered);

/// Details of a running row while a firmware update reports its progress: "Progress: 42%".
std::string progress_details(int percent);
/// Details of a running row while its test waits: "Waiting for the unit to restart: 12 s".
std::string wait_details(const nyra::device::Wait& wait);

/// Row for a test that ended with a result (name from the result, number from `numbered`).
TestInfo row_from_result(const nyra::device::test::TestInfo& numbered,
                         const nyra::device::test::TestResult& result);

/// Applies a started/finished row to the progress list (UI thread): keeps name and number,
/// replaces status and details, and takes the duration unless the new row is Running.
/// Writes "Updating <index>" to standard output. An index outside the list changes nothing.
void update(std::vector<TestInfo>& rows, std::uint8_t index, const TestInfo& row);

/// Duration column text: "-", "< 1 ms", "N ms" (below 60 000 ms), "N s".
std::string duration_text(const std::optional<Duration>& d);

/// Footer text of a run: "Duration: MM:SS:hh" (minutes not reduced modulo 60).
std::string phase_duration_text(Duration d);

}  // namespace nyra_test_gui::test_list
