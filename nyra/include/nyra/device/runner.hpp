#pragma once
// Running the device test suite on an opened unit: the generic runner, the dispatcher with its
// table of what differs between the transports, and what a run needs besides the unit. Log
// targets "nyra::device::test" (shared procedures), "nyra::device::ddc::test" and
// "nyra::device::usbc::test" (runner and dispatcher, by the unit's transport).
//
// Every wait (50 ms after a slot access, 3 s after a display-mode change, 10 s before the
// stable-screen check, the monitor searches) goes through the unit's host clock.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>

#include "nyra/device/catalogue.hpp"
#include "nyra/device/device.hpp"
#include "nyra/device/test.hpp"
#include "nyra/firmware/files.hpp"
#include "nyra_genuine/quask.hpp"

namespace nyra::device::test {

/// What a run needs besides the unit and its host.
struct TestEnvironment {
    /// The device-validation service asked by VerifyGenuine. Null: the test fails with
    /// "Failed to verify Nyra: " and a text saying the service is not available.
    nyra_genuine::quask::Validator* validator = nullptr;
    /// Where FirmwareUpdate looks for images (both folders, highest version first).
    nyra::firmware::SearchFolders firmware_folders;
};

/// What a procedure ends with: its success text, or why it failed.
using ProcedureOutcome = std::expected<std::string, TestError>;

/// A test that ran to a success or a non-fatal failure hands the unit back with its result
/// (info made from the kind: number 1); a fatal failure ends the use of the unit.
template <class Unit>
using RunTestOutcome = std::expected<std::pair<Unit, TestResult>, TestError>;

/// The result a dispatcher builds from a procedure's outcome: Success with the text, Skipped for
/// a TestError of kind Skipped, Failure otherwise; info = test_info(kind).
TestResult to_result(const TestKind& kind, const ProcedureOutcome& outcome,
                     Duration success_duration);

/// The runner, the same for both transports: announces every test of `list` (numbered from 0),
/// runs it through `run_test` while the unit is held, finishes every later test as Skipped
/// ("Skipped due to previous failure", duration 0) after a fatal failure, and releases the unit
/// when the list is exhausted. `log_target` is the transport's test module.
template <class Unit>
void run_tests(Unit unit, const std::vector<TestKind>& list,
               const std::function<RunTestOutcome<Unit>(Unit, const TestKind&)>& run_test,
               TestEventCallback& callback, std::string_view log_target);

// Shared procedures. Each measures its own duration on the unit's host clock from its first step
// and ends with its success text or a TestError. Log target "nyra::device::test".
ProcedureOutcome identity_check(const NyraDevice& unit);
/// A slot that cannot be read fails with DeviceError "Failed to fetch birth certificate slot";
/// one that does not decode with InvalidTestResult "Failed to decode birth certificate: " and
/// the decoding error; a date outside the years 0000..9999 with InvalidTestResult "Birth date
/// out of range: " and the certificate's timestamp.
ProcedureOutcome birth_certificate(NyraDevice& unit);
ProcedureOutcome factory_data(NyraDevice& unit, FactorySlot slot);
/// The configuration's 256 EDID bytes, page by page (USB-C units).
ProcedureOutcome write_edid(UsbcDevice& unit, const ScreenConfig& config);
/// The unit's simple screen with serial 0 (the unit keeps its serial) and the configuration's
/// product ID: the simple-screen command of a DDC unit, a generated EDID on a USB-C unit.
ProcedureOutcome set_simple_screen(NyraDevice& unit, const ScreenConfig& config);
/// Searches the unit's host for the dongle's monitor with `serial` for 10 s (told to `waits`).
ProcedureOutcome verify_screen(const DeviceHost& host, const ScreenConfig& config,
                               std::uint32_t serial, const WaitProgress& waits = {});
/// Waits 10 s on the host's clock (told to `waits` as WaitFor::StableScreen), then verifies the
/// screen; the duration includes the wait.
ProcedureOutcome verify_stable_screen(const DeviceHost& host, const ScreenConfig& config,
                                      std::uint32_t serial, const WaitProgress& waits = {});
ProcedureOutcome verify_genuine(NyraDevice& unit, const TestEnvironment& env);
/// Any dongle monitor on the host for 2 s (told to `waits`): none is a success ("No Nyra monitor
/// found, as expected").
ProcedureOutcome no_display(const DeviceHost& host, const WaitProgress& waits = {});
/// The LED command (USB-C units); a failure's details carry the HID error's text.
ProcedureOutcome set_led(UsbcDevice& unit, LedMode mode);

/// Whether the version a unit runs after an update is the file's: major, minor, revision and
/// build; `build_bits` 16 compares the builds modulo 2^16 (USB-C units keep 16 bits of it).
bool same_firmware(const FirmwareVersion& running, const FirmwareVersion& file,
                   unsigned build_bits = 32);
/// "2.5.3 build 40000": a version as the firmware-update details name it.
std::string version_text(const FirmwareVersion& v);

/// "0x" and eight lower-case hexadecimal digits: 10000 → "0x00002710".
std::string hex_serial(std::uint32_t serial);
/// The birth certificate's date text from its timestamp (seconds since 2001-01-01 UTC,
/// truncated toward zero, saturating, NaN as 0): "2001-01-02 00:00:00 UTC". No value when the
/// instant lies outside the years 0000..9999.
std::optional<std::string> birth_date_text(double timestamp_secs);

// ---- What differs between the transports -------------------------------------------------------

/// Where the screen checks (VerifyScreen, VerifyStableScreen) take the serial they look for.
enum class ScreenSerial : std::uint8_t {
    /// The serial in the test's payload (the one WriteEdid wrote).
    Payload,
    /// The EDID serial of the monitor the unit sits behind (the lists carry 0 there).
    OwnMonitor,
};

/// Where the flush display finds the dongle's monitor.
enum class FlushMonitor : std::uint8_t {
    /// Any dongle monitor on the host, searched for 2 s; none found is a success that says so.
    Search,
    /// The monitor the unit sits behind: no search.
    Held,
};

/// A test the transport cannot do: skipped at once (duration 0) with these details.
struct Unsupported {
    /// TestKind's alternative index (kind::NoDisplay, ...).
    std::size_t kind;
    std::string_view details;
};

/// Every difference between the two transports' test runs, in one place.
struct TransportTraits {
    Transport transport;
    /// The runner's and dispatcher's log target.
    std::string_view log_target;
    /// How many bits of the build number the unit keeps (the post-update version check).
    unsigned build_bits;
    ScreenSerial screen_serial;
    FlushMonitor flush_monitor;
    /// The display-configuration apply options of the flush display.
    std::uint32_t flush_options;
    /// Tests skipped at once on this transport.
    std::vector<Unsupported> unsupported;
    /// The fixed lists, by selector.
    std::vector<TestKind> (*test_list)(std::uint8_t selector);
};

/// The table row of `transport`.
const TransportTraits& traits(Transport transport);

/// One test on a unit, dispatched by its kind through the transport's table row; fatal failures
/// (firmware update, software reset, display-mode change, a display configuration that cannot
/// be read) end the use of the unit and are logged here. After a firmware update and its reset
/// the unit must run the file's version; otherwise the test fails with InvalidFirmware naming
/// both versions. A unit that does not come back after the reset or display-mode change fails
/// its test with the step's text and the reason: "Failed to SW reset: The unit did not come
/// back after its reset" (firmware update), "Failed to reset: ..." (software reset), "Failed to
/// set display: The unit did not come back after the display-mode change". The long waits are
/// told to the unit's candidate's `waits` callback.
RunTestOutcome<NyraDevice> run_test(NyraDevice unit, const TestKind& kind,
                                    const TestEnvironment& env);
/// Runs the transport's list of `selector` with the generic runner; the unit is closed on
/// return.
void run_tests(NyraDevice unit, std::uint8_t selector, TestEventCallback& callback,
               const TestEnvironment& env);
/// The transport's list for `selector`.
std::vector<TestKind> test_list(const NyraDevice& unit, std::uint8_t selector);

// ---- The runner --------------------------------------------------------------------------------

template <class Unit>
void run_tests(Unit unit, const std::vector<TestKind>& list,
               const std::function<RunTestOutcome<Unit>(Unit, const TestKind&)>& run_test,
               TestEventCallback& callback, std::string_view log_target) {
    std::optional<Unit> held{std::move(unit)};
    for (std::size_t n = 0; n < list.size(); ++n) {
        const TestKind& kind = list[n];
        ORVIK_DEBUG(log_target, "Starting test: {}", debug(kind));
        TestInfo numbered = test_info(kind);
        numbered.number = static_cast<std::uint8_t>(n);
        callback.started(numbered);

        if (!held) {
            TestResult skipped{numbered, outcome::Skipped{}, Duration{0},
                               "Skipped due to previous failure"};
            ORVIK_WARN(log_target, "{}", debug(skipped));
            callback.finished(numbered, skipped);
            continue;
        }

        Unit current = std::move(*held);
        held.reset();
        auto ran = run_test(std::move(current), kind);
        if (ran) {
            held.emplace(std::move(ran->first));
            TestResult& result = ran->second;
            ORVIK_INFO(log_target, "{}", debug(result));
            if (std::holds_alternative<outcome::Pending>(result.result))
                callback.finished(numbered, std::nullopt);
            else
                callback.finished(numbered, result);
        } else {
            const TestError& error = ran.error();
            TestResult failed{numbered, outcome::Failure{error}, error.duration, error.details};
            ORVIK_ERROR(log_target, "{}", debug(failed));
            callback.finished(numbered, failed);
        }
    }
    held.reset();
}

}  // namespace nyra::device::test
