#pragma once
// What the device worker needs of the device library, the report service and the display
// configuration. Production wires the real libraries in; tests script them. All calls happen
// on the worker thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nyra/device/catalogue.hpp"
#include "nyra/device/info.hpp"
#include "nyra/device/progress.hpp"
#include "nyra/device/test.hpp"
#include "nyra_manager/messages.hpp"
#include "operator_record.hpp"
#include "test_list.hpp"

namespace nyra_test_gui::nyra_manager {

/// Firmware-update progress in percent (called during the firmware-update test).
using ProgressCallback = std::function<void(float percent)>;
/// A long wait of the running test: what it waits for and how long it has lasted (called at the
/// wait's start and at every whole second of it).
using WaitCallback = std::function<void(const nyra::device::Wait& wait)>;

/// An opened unit.
class Unit {
  public:
    virtual ~Unit() = default;
    /// Copy of the DeviceInfo read when the unit was opened.
    virtual nyra::device::DeviceInfo device_info() const = 0;
    /// Test descriptions of the unit's transport list for `selector`, numbered 0, 1, 2, ...
    virtual std::vector<nyra::device::test::TestInfo> test_list(std::uint8_t selector) const = 0;
    /// Runs the whole list for `selector`, consuming the unit (it is closed on return).
    /// `callback` gets every started and finished test, on this thread. The callback may throw
    /// orvik_core::Panic (the worker abandons a run nobody is watching any more); it must be
    /// let through, closing the unit while unwinding.
    virtual void run_tests(std::uint8_t selector,
                           nyra::device::test::TestEventCallback& callback) && = 0;
};

class Candidate;

/// Failed open: the error's display text and the unchanged candidate.
struct OpenFailure {
    std::string error_text;
    std::unique_ptr<Candidate> candidate;
};

/// A unit seen on the host but not opened.
class Candidate {
  public:
    virtual ~Candidate() = default;
    /// Hdmi for a DDC candidate, Usbc for a USB-C candidate.
    virtual nyra::device::UnitType plugged_in_type() const = 0;
    /// Replaces the default firmware-progress callback the opened unit will use.
    virtual void set_progress_callback(ProgressCallback callback) = 0;
    /// Sets the callback the opened unit tells its tests' long waits to.
    virtual void set_wait_callback(WaitCallback callback) = 0;
};

/// Finds units on the host. Never touches hardware in first_candidate.
class DeviceManager {
  public:
    virtual ~DeviceManager() = default;
    /// First USB-C candidate, otherwise the first DDC candidate, otherwise none.
    virtual std::unique_ptr<Candidate> first_candidate() = 0;
    /// Opens a candidate; on failure hands it back with the error.
    virtual std::expected<std::unique_ptr<Unit>, OpenFailure> open(
        std::unique_ptr<Candidate> candidate) = 0;
};

/// Uploads reports; failures are logged inside and never stop the worker.
class ReportSink {
  public:
    virtual ~ReportSink() = default;
    /// Says what became of the report.
    virtual ReportOutcome send_test_report(const std::vector<test_list::TestInfo>& rows,
                                           const nyra::device::DeviceInfo& info,
                                           const OperatorRecord& user,
                                           std::chrono::nanoseconds duration) = 0;
    virtual void send_error_report(const OperatorRecord& user, const std::string& message) = 0;
};

/// Everything the worker is given at start.
struct WorkerPorts {
    /// Creates the device manager (called in StartSearch).
    std::function<std::unique_ptr<DeviceManager>()> make_device_manager;
    /// Asks the host to switch to the extended desktop, without waiting for it to settle.
    std::function<void()> apply_extend;
    std::shared_ptr<ReportSink> reports;
    /// The test list every unit goes through (the window always uses 2; `nyra-tool run
    /// --selector N` picks another).
    std::uint8_t list_selector = nyra::device::test::kStationListSelector;
};

}  // namespace nyra_test_gui::nyra_manager
