// The dispatcher: from a test kind to its procedure, for units of either transport, with every
// difference between the transports in one table (traits below). Also the procedures that
// consume the unit because it re-enumerates (firmware update, software reset, display-mode
// change) and the flush display.

#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/backend.hpp>
#include <orvik_monitor/configuration.hpp>

#include "device/test/support.hpp"
#include "nyra/device/catalogue.hpp"
#include "nyra/device/manager.hpp"
#include "nyra/device/runner.hpp"
#include "nyra/firmware/files.hpp"

namespace nyra::device::test {

namespace {

using detail::fail;
using detail::fail_device;
using detail::Stopwatch;
using K = TestErrorKind::Kind;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

/// The alternative index of test kind T in TestKind.
template <class T, class Variant>
struct IndexOf;
template <class T, class... Ts>
struct IndexOf<T, std::variant<Ts...>> {
    static constexpr std::size_t value = [] {
        std::size_t i = 0;
        (void)((std::is_same_v<T, Ts> ? false : (++i, true)) && ...);
        return i;
    }();
};
template <class T>
constexpr std::size_t index_of = IndexOf<T, TestKind>::value;

const TransportTraits kDdc{
    .transport = Transport::Ddc,
    .log_target = "nyra::device::ddc::test",
    .build_bits = 32,
    .screen_serial = ScreenSerial::OwnMonitor,
    .flush_monitor = FlushMonitor::Held,
    // Bit 8 lets the platform adjust the configuration it is given.
    .flush_options = orvik_monitor::kApplyNoOptimization | orvik_monitor::kApplyAllowChanges |
                     orvik_monitor::kApplyWaitForChange,
    // "unimplimented" is the text operators and reports have always shown for this test: keep
    // the spelling.
    .unsupported = {{index_of<kind::NoDisplay>, "unimplimented"},
                    {index_of<kind::SetLed>, "unimplemented"},
                    {index_of<kind::WriteEdid>, "unimplemented"}},
    .test_list = ddc::test::test_list,
};

const TransportTraits kUsbc{
    .transport = Transport::Usbc,
    .log_target = "nyra::device::usbc::test",
    // The unit keeps 16 bits of the build number.
    .build_bits = 16,
    .screen_serial = ScreenSerial::Payload,
    .flush_monitor = FlushMonitor::Search,
    .flush_options = orvik_monitor::kApplyNoOptimization | orvik_monitor::kApplyWaitForChange,
    .unsupported = {},
    .test_list = usbc::test::test_list,
};

/// A procedure that hands back the (possibly re-opened) unit with its success text.
using Step = std::expected<std::pair<NyraDevice, std::string>, TestError>;

/// The details of a consuming step that failed: the step's text, and why when the unit did not
/// come back ("Failed to SW reset: The unit did not come back after its reset").
std::string failed_step(std::string_view step, const DeviceAccessError& error) {
    if (is_not_back(error)) return fmt::format("{}: {}", step, error.text);
    return std::string(step);
}

/// "[FirmwareFile { ... }, ...]".
std::string debug_files(const std::vector<nyra::firmware::FirmwareFile>& files) {
    std::vector<std::string> parts;
    parts.reserve(files.size());
    for (const auto& f : files) parts.push_back(nyra::firmware::debug(f));
    return fmt::format("[{}]", fmt::join(parts, ", "));
}

/// Picks the highest-versioned image of both folders, flashes it, resets the unit and checks that
/// the unit then runs the file's version. Every failure ends the use of the unit.
Step update_firmware(NyraDevice unit, const TestEnvironment& env, const TransportTraits& t) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(t.log_target, "test_firmware_update");
    const UnitType type = unit.device_info().unit_type;
    const auto prefix = nyra::firmware::file_prefix(type);
    if (!prefix) {
        return std::unexpected(fail(K::MissingSupportFile,
                                    "FW file not found: No firmware found, unknown nyra unit",
                                    watch.elapsed()));
    }
    ORVIK_TRACE(t.log_target, "Searching for {}*.fw", *prefix);
    const auto files = nyra::firmware::find_firmware_files(type, env.firmware_folders);
    ORVIK_TRACE(t.log_target, "Found FW files: {}", debug_files(files));
    if (files.empty()) {
        return std::unexpected(
            fail(K::MissingSupportFile, "FW file not found: No firmware found", watch.elapsed()));
    }
    const nyra::firmware::FirmwareFile& chosen = files.front();
    ORVIK_INFO(t.log_target, "Selected {} fw file to use", chosen.path.string());

    if (auto flashed = unit.firmware_update(chosen.path); !flashed) {
        return std::unexpected(fail_device(flashed.error(), "Update failed", watch.elapsed()));
    }
    auto back = reset(std::move(unit));
    if (!back) {
        return std::unexpected(fail_device(
            back.error(), failed_step("Failed to SW reset", back.error()), watch.elapsed()));
    }
    // The unit boots the new image only if it took it: check what it runs now.
    const auto running = back->firmware_version();
    if (!running || !same_firmware(*running, chosen.version, t.build_bits)) {
        const std::string now = running ? version_text(*running)
                                        : fmt::format("no firmware image ({})",
                                                      debug(back->device_info().active_image));
        return std::unexpected(fail(K::InvalidFirmware,
                                    fmt::format("Firmware version mismatch after update: "
                                                "file {}, unit runs {}",
                                                version_text(chosen.version), now),
                                    watch.elapsed()));
    }
    return std::pair{std::move(*back), std::string("Firmware update success")};
}

Step soft_reset(NyraDevice unit, const TransportTraits& t) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(t.log_target, "test_soft_reset");
    auto back = reset(std::move(unit));
    if (!back) {
        return std::unexpected(fail_device(
            back.error(), failed_step("Failed to reset", back.error()), watch.elapsed()));
    }
    return std::pair{std::move(*back), std::string("Successful reset")};
}

Step change_display(NyraDevice unit, DisplayMode mode, const TransportTraits& t) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(t.log_target, "test_set_display");
    const WaitProgress waits = unit.candidate().waits;
    auto back = set_display(std::move(unit), mode);
    if (!back) {
        return std::unexpected(fail_device(
            back.error(), failed_step("Failed to set display", back.error()), watch.elapsed()));
    }
    WaitReporter(watch.clock(), waits, WaitFor::DisplaySettle,
                 std::chrono::ceil<std::chrono::seconds>(detail::kDisplaySettle))
        .sleep_for(detail::kDisplaySettle);
    return std::pair{std::move(*back), std::string("Display set")};
}

/// How a flush display ended: with an outcome for the test, or unable to read the host's
/// current display configuration, which ends the use of the unit.
struct FlushOutcome {
    ProcedureOutcome outcome;
    bool configuration_unreadable = false;
};

/// Makes the host drive the dongle's monitor at the configuration's resolution.
FlushOutcome flush_display(NyraDevice& unit, const ScreenConfig& config, const Stopwatch& watch,
                           const TransportTraits& t) {
    const DeviceHost& host = unit.host();
    const auto configurator = detail::configurator_of(host);
    auto current = configurator->query(orvik_monitor::ConfigQuery::DatabaseCurrent);
    if (!current) {
        return {std::unexpected(fail(
                    K::Skipped,
                    "Failed to fetch current display configuration: " + to_string(current.error()),
                    watch.elapsed())),
                true};
    }
    std::optional<orvik_monitor::HostMonitor> monitor;
    if (t.flush_monitor == FlushMonitor::Held) {
        monitor = unit.ddc()->monitor();
    } else if (auto found = search_for_monitor(host, std::nullopt, detail::kAnyMonitorSearch,
                                               unit.candidate().waits)) {
        monitor = std::move(*found);
    }
    if (!monitor) {
        return {
            ProcedureOutcome{"Could not match a usb nyra to the display configuration. Skipping"}};
    }
    auto info = orvik_monitor::monitor_configuration(*current, *monitor);
    if (!info) {
        return {std::unexpected(fail(K::Skipped,
                                     "Failed to fetch monitor configuration from nyra device",
                                     watch.elapsed()))};
    }
    ORVIK_INFO(t.log_target, "Found nyra monitor configuration: {}", orvik_monitor::debug(*info));
    ORVIK_INFO(t.log_target, "Update display configuration with provided screen dimensions: {}",
               to_string(config.screen));
    orvik_monitor::set_source_size(*info, config.screen.res.width, config.screen.res.height);
    orvik_monitor::store_source_mode(*current, *info);
    if (auto applied = configurator->apply(*current, t.flush_options); !applied) {
        return {std::unexpected(
            fail(K::Skipped, "Failed to reset display: " + orvik_monitor::debug(applied.error()),
                 watch.elapsed()))};
    }
    return {ProcedureOutcome{"Display configuration reset successfully"}};
}

/// The serial a screen check looks for.
std::uint32_t screen_serial(const NyraDevice& unit, std::uint32_t payload,
                            const TransportTraits& t) {
    if (t.screen_serial == ScreenSerial::OwnMonitor)
        return unit.ddc()->monitor().vendor_info().serial;
    return payload;
}

const Unsupported* unsupported(const TransportTraits& t, const TestKind& kind) {
    for (const auto& u : t.unsupported)
        if (u.kind == kind.index()) return &u;
    return nullptr;
}

}  // namespace

const TransportTraits& traits(Transport transport) {
    return transport == Transport::Ddc ? kDdc : kUsbc;
}

RunTestOutcome<NyraDevice> run_test(NyraDevice unit, const TestKind& test,
                                    const TestEnvironment& env) {
    const TransportTraits& t = traits(unit.transport());
    const Stopwatch watch(unit.host());
    // A test that keeps the unit: its outcome becomes the result.
    auto keep = [&](ProcedureOutcome outcome) -> RunTestOutcome<NyraDevice> {
        auto result = to_result(test, outcome, watch.elapsed());
        return std::pair{std::move(unit), std::move(result)};
    };
    // A test that consumes the unit: a failure ends its use, with the log line `fatal`.
    auto consume = [&](Step step, auto&& fatal) -> RunTestOutcome<NyraDevice> {
        if (!step) {
            fatal(step.error());
            return std::unexpected(std::move(step.error()));
        }
        TestResult result =
            to_result(test, ProcedureOutcome{std::move(step->second)}, watch.elapsed());
        return std::pair{std::move(step->first), std::move(result)};
    };

    if (const Unsupported* u = unsupported(t, test))
        return keep(std::unexpected(fail(K::Skipped, std::string(u->details), Duration{0})));

    return std::visit(
        Overloaded{
            [&](const kind::Identity&) { return keep(identity_check(unit)); },
            [&](const kind::BirthCertificate&) { return keep(birth_certificate(unit)); },
            [&](const kind::DataTest& k) { return keep(factory_data(unit, k.slot)); },
            [&](const kind::VerifyGenuine&) { return keep(verify_genuine(unit, env)); },
            [&](const kind::FirmwareUpdate&) {
                return consume(update_firmware(std::move(unit), env, t), [&](const TestError& e) {
                    ORVIK_ERROR(t.log_target, "Test failure, can't continue testing: {}",
                                to_string(e));
                });
            },
            [&](const kind::NoDisplay&) {
                return keep(no_display(unit.host(), unit.candidate().waits));
            },
            [&](const kind::SoftReset&) {
                return consume(soft_reset(std::move(unit), t), [&](const TestError&) {
                    ORVIK_ERROR(t.log_target, "Failed to reset, can't continue testing");
                });
            },
            [&](const kind::SetLed& k) { return keep(set_led(*unit.usbc(), k.mode)); },
            [&](const kind::WriteEdid& k) { return keep(write_edid(*unit.usbc(), k.screen)); },
            [&](const kind::SetSimpleScreen& k) { return keep(set_simple_screen(unit, k.screen)); },
            [&](const kind::VerifyScreen& k) {
                const std::uint32_t serial = screen_serial(unit, k.expected_serial, t);
                return keep(verify_screen(unit.host(), k.screen, serial, unit.candidate().waits));
            },
            [&](const kind::VerifyStableScreen& k) {
                // The serial is taken before the wait.
                const std::uint32_t serial = screen_serial(unit, k.expected_serial, t);
                return keep(
                    verify_stable_screen(unit.host(), k.screen, serial, unit.candidate().waits));
            },
            [&](const kind::SetDisplay& k) {
                return consume(change_display(std::move(unit), k.mode, t), [&](const TestError&) {
                    ORVIK_ERROR(t.log_target, "Failed to set_display, can't continue testing");
                });
            },
            [&](const kind::FlushDisplay& k) -> RunTestOutcome<NyraDevice> {
                FlushOutcome flushed = flush_display(unit, k.screen, watch, t);
                // The host's configuration cannot be read: the unit cannot be driven further.
                if (flushed.configuration_unreadable)
                    return std::unexpected(std::move(flushed.outcome.error()));
                return keep(std::move(flushed.outcome));
            },
        },
        test);
}

void run_tests(NyraDevice unit, std::uint8_t selector, TestEventCallback& callback,
               const TestEnvironment& env) {
    const TransportTraits& t = traits(unit.transport());
    const auto list = t.test_list(selector);
    const std::function<RunTestOutcome<NyraDevice>(NyraDevice, const TestKind&)> one =
        [&env](NyraDevice u, const TestKind& k) { return run_test(std::move(u), k, env); };
    run_tests<NyraDevice>(std::move(unit), list, one, callback, t.log_target);
}

std::vector<TestKind> test_list(const NyraDevice& unit, std::uint8_t selector) {
    return traits(unit.transport()).test_list(selector);
}

}  // namespace nyra::device::test
