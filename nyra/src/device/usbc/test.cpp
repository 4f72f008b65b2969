// The USB-C unit tests: the dispatch table from a test kind to its procedure, and the run of a
// list with the generic runner.

#include <chrono>
#include <utility>

#include <orvik_logger/logger.hpp>
#include <orvik_monitor/backend.hpp>

#include "device/test/dispatch.hpp"
#include "nyra/device/manager.hpp"
#include "nyra/device/runner.hpp"
#include "nyra/device/usbc/usbc.hpp"

namespace nyra::device::usbc::test {

namespace {

namespace t = nyra::device::test;
namespace kind = nyra::device::test::kind;
using t::ProcedureOutcome;
using t::detail::fail;
using t::detail::fail_device;
using t::detail::Overloaded;
using t::detail::Stopwatch;
using K = t::TestErrorKind::Kind;

// Hides the kLogTarget of the enclosing usbc namespace, so log lines of the tests carry a target
// of their own.
constexpr std::string_view kLogTarget = "nyra::device::usbc::test";
/// Any dongle monitor on the host, for the checks that expect none and the flush display.
constexpr auto kMonitorSearch = std::chrono::seconds(2);

// Passes when the search comes back empty; a monitor that is found is the failure, and its name
// goes into the details. No serial is given, so the search is not tied to this unit's own monitor.
ProcedureOutcome no_display(const UsbcDevice& unit) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(kLogTarget, "test_no_display");
    const auto monitor = search_for_monitor(unit.host(), std::nullopt, kMonitorSearch);
    if (!monitor) return std::string("No Nyra monitor found, as expected");
    return std::unexpected(fail(K::InvalidTestResult,
                                "Unexpected Nyra monitor found: " + monitor->device_name(),
                                watch.elapsed()));
}

// Success means that the LED command was written. The unit is not asked for its mode afterwards,
// so the test does not prove what the LED shows.
ProcedureOutcome led(UsbcDevice& unit, LedMode mode) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(kLogTarget, "test_set_led");
    if (auto set = set_led_mode(unit.handle(), mode); !set) {
        const std::string text = to_string(set.error());
        return std::unexpected(
            fail_device(set.error(), "Failed to set LED mode: " + text, watch.elapsed()));
    }
    return "LED set successfully: " + std::string(debug(mode));
}

}  // namespace

// Takes ownership of the unit and hands it back with the result when testing can go on. Tests that
// may lose the unit move it into a step and let finish_fatal_step form the outcome from what the
// step returns.
RunTestOutcome<UsbcDevice> run_test(UsbcDevice unit, const TestKind& test,
                                    const TestEnvironment& env) {
    // Started before the dispatch, so a result covers the whole procedure. The stopwatch refers to
    // the host's clock and does not read the unit again, so it stays usable after the unit has
    // been moved into a step.
    const Stopwatch watch(unit.host());
    // A test that keeps the unit: its outcome becomes the result.
    auto keep = [&](ProcedureOutcome outcome) -> RunTestOutcome<UsbcDevice> {
        // The procedure has already run by now, as its outcome is the argument of keep, so the
        // elapsed time includes it. to_result uses this time just for a success.
        auto result = t::to_result(test, outcome, watch.elapsed());
        // The unit leaves here, so keep has to be the last use of it in a handler.
        return std::pair{std::move(unit), std::move(result)};
    };
    // Every handler must return the same type, which is why those with several statements and
    // different return forms spell it out. A test kind without a matching handler does not
    // compile.
    return std::visit(
        Overloaded{
            [&](const kind::Identity&) { return keep(t::identity_check(unit)); },
            [&](const kind::BirthCertificate&) { return keep(t::birth_certificate(unit)); },
            [&](const kind::DataTest& k) { return keep(t::factory_data(unit, k.slot)); },
            [&](const kind::VerifyGenuine&) { return keep(t::verify_genuine(unit, env)); },
            [&](const kind::FirmwareUpdate&) -> RunTestOutcome<UsbcDevice> {
                // USB-C units keep 16 bits of the build.
                auto step = t::detail::update_firmware(std::move(unit), env, 16, kLogTarget);
                // The error is only logged here; it stays in step and finish_fatal_step receives
                // it.
                if (!step) {
                    ORVIK_ERROR(kLogTarget, "Test failure, can't continue testing: {}",
                                t::to_string(step.error()));
                }
                return t::detail::finish_fatal_step(std::move(step), test, watch);
            },
            [&](const kind::NoDisplay&) { return keep(no_display(unit)); },
            [&](const kind::SoftReset&) -> RunTestOutcome<UsbcDevice> {
                // The unit is moved in because a reset closes its handle and opens the unit again;
                // the handle from before cannot be used afterwards.
                auto step = t::detail::soft_reset(std::move(unit), kLogTarget);
                if (!step) ORVIK_ERROR(kLogTarget, "Failed to reset, can't continue testing");
                return t::detail::finish_fatal_step(std::move(step), test, watch);
            },
            [&](const kind::SetLed& k) { return keep(led(unit, k.mode)); },
            [&](const kind::WriteEdid& k) { return keep(t::write_edid(unit, k.screen)); },
            [&](const kind::SetSimpleScreen& k) {
                return keep(t::set_simple_screen(unit, k.screen));
            },
            [&](const kind::VerifyScreen& k) {
                // Screen checks look at the host's monitors and need no access to the unit, so
                // they get the host alone.
                return keep(t::verify_screen(unit.host(), k.screen, k.expected_serial));
            },
            [&](const kind::VerifyStableScreen& k) {
                return keep(t::verify_stable_screen(unit.host(), k.screen, k.expected_serial));
            },
            [&](const kind::SetDisplay& k) -> RunTestOutcome<UsbcDevice> {
                // A display-mode change also makes the unit re-enumerate, so ownership goes
                // through the step as with a reset.
                auto step = t::detail::change_display(std::move(unit), k.mode, kLogTarget);
                if (!step) ORVIK_ERROR(kLogTarget, "Failed to set_display, can't continue testing");
                return t::detail::finish_fatal_step(std::move(step), test, watch);
            },
            [&](const kind::FlushDisplay& k) -> RunTestOutcome<UsbcDevice> {
                // A reference into the unit, which find also holds. It stays valid because the
                // unit is not moved before the flush is over.
                const DeviceHost& host = unit.host();
                auto find = [&host]() -> std::optional<orvik_monitor::HostMonitor> {
                    auto found = search_for_monitor(host, std::nullopt, kMonitorSearch);
                    if (!found) return std::nullopt;
                    // The monitor is moved out of the search result, so the caller owns it and
                    // nothing refers to found after the return.
                    return std::move(*found);
                };
                auto flushed = t::detail::flush_display(
                    host, watch, find, k.screen,
                    orvik_monitor::kApplyNoOptimization | orvik_monitor::kApplyWaitForChange,
                    kLogTarget);
                // A failed flush returns its error without the unit, which is then destroyed with
                // this call. A flush that returned an outcome keeps the unit, and to_result
                // decides how it counts.
                if (!flushed) return std::unexpected(std::move(flushed.error()));
                return keep(std::move(*flushed));
            },
        },
        test);
}

// The selector picks the list of tests, and the generic runner takes the unit through it.
void run_tests(UsbcDevice unit, std::uint8_t selector, TestEventCallback& callback,
               const TestEnvironment& env) {
    const auto list = test_list(selector);
    // Binds env, so the runner passes just a unit and a test kind. The capture is by reference, so
    // the function must not outlive this call.
    const std::function<RunTestOutcome<UsbcDevice>(UsbcDevice, const TestKind&)> one =
        [&env](UsbcDevice u, const TestKind& k) { return run_test(std::move(u), k, env); };
    t::run_tests<UsbcDevice>(std::move(unit), list, one, callback, kLogTarget);
}

}  // namespace nyra::device::usbc::test
