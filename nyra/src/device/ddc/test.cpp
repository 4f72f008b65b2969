// The DDC unit tests (HDMI and Mini DisplayPort units): the dispatch table from a test kind to
// its procedure, and the run of a list with the generic runner. The screen checks look for the
// unit's own monitor serial, whatever the test's payload carries.

#include <chrono>
#include <utility>

#include <orvik_logger/logger.hpp>
#include <orvik_monitor/backend.hpp>

#include "device/test/dispatch.hpp"
#include "nyra/device/runner.hpp"

namespace nyra::device::ddc::test {

namespace {

namespace t = nyra::device::test;
namespace kind = nyra::device::test::kind;
using t::ProcedureOutcome;
using t::detail::fail;
using t::detail::Overloaded;
using t::detail::Stopwatch;
using K = t::TestErrorKind::Kind;

constexpr std::string_view kLogTarget = "nyra::device::ddc::test";

/// A test a DDC unit cannot do: skipped at once.
ProcedureOutcome unsupported(std::string_view text) {
    return std::unexpected(fail(K::Skipped, std::string(text), t::Duration{0}));
}

/// The EDID serial of the monitor the unit sits behind.
std::uint32_t own_serial(DdcDevice& unit) {
    return unit.monitor().vendor_info().serial;
}

}  // namespace

RunTestOutcome<DdcDevice> run_test(DdcDevice unit, const TestKind& test,
                                   const TestEnvironment& env) {
    const Stopwatch watch(unit.host());
    // A test that keeps the unit: its outcome becomes the result.
    auto keep = [&](ProcedureOutcome outcome) -> RunTestOutcome<DdcDevice> {
        auto result = t::to_result(test, outcome, watch.elapsed());
        return std::pair{std::move(unit), std::move(result)};
    };
    return std::visit(
        Overloaded{
            [&](const kind::Identity&) { return keep(t::identity_check(unit)); },
            [&](const kind::BirthCertificate&) { return keep(t::birth_certificate(unit)); },
            [&](const kind::DataTest& k) { return keep(t::factory_data(unit, k.slot)); },
            [&](const kind::VerifyGenuine&) { return keep(t::verify_genuine(unit, env)); },
            [&](const kind::FirmwareUpdate&) -> RunTestOutcome<DdcDevice> {
                auto step = t::detail::update_firmware(std::move(unit), env, 32, kLogTarget);
                if (!step) {
                    ORVIK_ERROR(kLogTarget, "Test failure, can't continue testing: {}",
                                t::to_string(step.error()));
                }
                return t::detail::finish_fatal_step(std::move(step), test, watch);
            },
            [&](const kind::NoDisplay&) { return keep(unsupported("unimplimented")); },
            [&](const kind::SoftReset&) -> RunTestOutcome<DdcDevice> {
                auto step = t::detail::soft_reset(std::move(unit), kLogTarget);
                if (!step) ORVIK_ERROR(kLogTarget, "Failed to reset, can't continue testing");
                return t::detail::finish_fatal_step(std::move(step), test, watch);
            },
            [&](const kind::SetLed&) { return keep(unsupported("unimplemented")); },
            [&](const kind::WriteEdid&) { return keep(unsupported("unimplemented")); },
            [&](const kind::SetSimpleScreen& k) {
                return keep(t::set_simple_screen(unit, k.screen));
            },
            [&](const kind::VerifyScreen& k) {
                return keep(t::verify_screen(unit.host(), k.screen, own_serial(unit)));
            },
            [&](const kind::VerifyStableScreen& k) {
                // The unit's own serial, taken before the wait.
                return keep(t::verify_stable_screen(unit.host(), k.screen, own_serial(unit)));
            },
            [&](const kind::SetDisplay& k) -> RunTestOutcome<DdcDevice> {
                auto step = t::detail::change_display(std::move(unit), k.mode, kLogTarget);
                if (!step) ORVIK_ERROR(kLogTarget, "Failed to set_display, can't continue testing");
                return t::detail::finish_fatal_step(std::move(step), test, watch);
            },
            [&](const kind::FlushDisplay& k) -> RunTestOutcome<DdcDevice> {
                // The monitor is the one the unit sits behind: no search.
                const orvik_monitor::HostMonitor monitor = unit.monitor();
                auto held = [&monitor]() -> std::optional<orvik_monitor::HostMonitor> {
                    return monitor;
                };
                auto flushed = t::detail::flush_display(unit.host(), watch, held, k.screen,
                                                        orvik_monitor::kApplyNoOptimization |
                                                            orvik_monitor::kApplyAllowChanges |
                                                            orvik_monitor::kApplyWaitForChange,
                                                        kLogTarget);
                if (!flushed) return std::unexpected(std::move(flushed.error()));
                return keep(std::move(*flushed));
            },
        },
        test);
}

void run_tests(DdcDevice unit, std::uint8_t selector, TestEventCallback& callback,
               const TestEnvironment& env) {
    const auto list = test_list(selector);
    const std::function<RunTestOutcome<DdcDevice>(DdcDevice, const TestKind&)> one =
        [&env](DdcDevice u, const TestKind& k) { return run_test(std::move(u), k, env); };
    t::run_tests<DdcDevice>(std::move(unit), list, one, callback, kLogTarget);
}

}  // namespace nyra::device::ddc::test
