#pragma once
// What both transports' dispatchers share: failing with a kind and details, the stopwatch on the
// host clock, and the procedures that consume the unit because it re-enumerates (firmware
// update, software reset, display-mode change), written once over the transport's operations.
// The flush display lives here too: it is the same on both transports apart from where the
// monitor comes from and the apply options.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <orvik_core/clock.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/backend.hpp>
#include <orvik_monitor/configuration.hpp>

#include "nyra/device/device.hpp"
#include "nyra/device/runner.hpp"
#include "nyra/firmware/files.hpp"

namespace nyra::device::test::detail {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

/// Elapsed time of one procedure on the host's clock.
class Stopwatch {
  public:
    explicit Stopwatch(const DeviceHost& host) : clock_(*host.clock), start_(clock_.now()) {}
    Duration elapsed() const { return std::chrono::duration_cast<Duration>(clock_.now() - start_); }
    orvik_core::Clock& clock() const { return clock_; }

  private:
    orvik_core::Clock& clock_;
    orvik_core::Instant start_;
};

inline TestError fail(TestErrorKind::Kind kind, std::string details, Duration elapsed) {
    return TestError{TestErrorKind{kind, {}}, std::move(details), elapsed};
}
inline TestError fail_device(DeviceAccessError error, std::string details, Duration elapsed) {
    return TestError{TestErrorKind{TestErrorKind::Kind::DeviceError, std::move(error)},
                     std::move(details), elapsed};
}

/// The re-enumerating operations under one name per transport.
inline std::expected<DdcDevice, DeviceAccessError> reset_unit(DdcDevice unit) {
    return sw_reset(std::move(unit));
}
inline std::expected<UsbcDevice, DeviceAccessError> reset_unit(UsbcDevice unit) {
    return reset(std::move(unit));
}

/// A procedure that hands back the (possibly re-opened) unit with its success text.
template <class Unit>
using Step = std::expected<std::pair<Unit, std::string>, TestError>;

/// "[FirmwareFile { ... }, ...]".
std::string debug_files(const std::vector<nyra::firmware::FirmwareFile>& files);

/// Picks the highest-versioned image of both folders, flashes it, resets the unit and checks that
/// the unit then runs the file's version. Every failure ends the use of the unit.
template <class Unit>
Step<Unit> update_firmware(Unit unit, const TestEnvironment& env, unsigned build_bits,
                           std::string_view log_target) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(log_target, "test_firmware_update");
    using K = TestErrorKind::Kind;
    const UnitType type = unit.device_info().unit_type;
    const auto prefix = nyra::firmware::file_prefix(type);
    if (!prefix) {
        return std::unexpected(fail(K::MissingSupportFile,
                                    "FW file not found: No firmware found, unknown nyra unit",
                                    watch.elapsed()));
    }
    ORVIK_TRACE(log_target, "Searching for {}*.fw", *prefix);
    const auto files = nyra::firmware::find_firmware_files(type, env.firmware_folders);
    ORVIK_TRACE(log_target, "Found FW files: {}", debug_files(files));
    if (files.empty()) {
        return std::unexpected(
            fail(K::MissingSupportFile, "FW file not found: No firmware found", watch.elapsed()));
    }
    const nyra::firmware::FirmwareFile& chosen = files.front();
    ORVIK_INFO(log_target, "Selected {} fw file to use", chosen.path.string());

    if (auto flashed = firmware_update(unit, chosen.path); !flashed) {
        return std::unexpected(fail_device(flashed.error(), "Update failed", watch.elapsed()));
    }
    auto back = reset_unit(std::move(unit));
    if (!back) {
        return std::unexpected(fail_device(back.error(), "Failed to SW reset", watch.elapsed()));
    }
    // The unit boots the new image only if it took it: check what it runs now.
    const auto running = firmware_version(*back);
    if (!running || !same_firmware(*running, chosen.version, build_bits)) {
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

template <class Unit>
Step<Unit> soft_reset(Unit unit, std::string_view log_target) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(log_target, "test_soft_reset");
    auto back = reset_unit(std::move(unit));
    if (!back) {
        return std::unexpected(fail_device(back.error(), "Failed to reset", watch.elapsed()));
    }
    return std::pair{std::move(*back), std::string("Successful reset")};
}

template <class Unit>
Step<Unit> change_display(Unit unit, DisplayMode mode, std::string_view log_target) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(log_target, "test_set_display");
    auto back = set_display(std::move(unit), mode);
    if (!back) {
        return std::unexpected(fail_device(back.error(), "Failed to set display", watch.elapsed()));
    }
    watch.clock().sleep_for(std::chrono::seconds(3));
    return std::pair{std::move(*back), std::string("Display set")};
}

/// Makes the host drive the dongle's monitor at the configuration's resolution. `find_monitor`
/// is asked once the current configuration has been read; when it finds none the dongle could
/// not be matched (success, nothing changed). The outer error is fatal: the current
/// configuration could not be read.
std::expected<ProcedureOutcome, TestError> flush_display(
    const DeviceHost& host, const Stopwatch& watch,
    const std::function<std::optional<orvik_monitor::HostMonitor>()>& find_monitor,
    const ScreenConfig& config, std::uint32_t options, std::string_view log_target);

/// The display configuration operations of `host`: its own configurator, or one made for this
/// call when the host has none.
std::shared_ptr<orvik_monitor::DisplayConfigurator> configurator_of(const DeviceHost& host);

/// Turns a step into run_test's answer: the unit and its result, or the fatal error.
template <class Unit>
RunTestOutcome<Unit> finish_fatal_step(Step<Unit> step, const TestKind& kind,
                                       const Stopwatch& watch) {
    if (!step) return std::unexpected(std::move(step.error()));
    TestResult result = to_result(kind, ProcedureOutcome{std::move(step->second)}, watch.elapsed());
    return std::pair{std::move(step->first), std::move(result)};
}

}  // namespace nyra::device::test::detail
