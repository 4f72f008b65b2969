// The test procedures both transports run the same way: identity, birth certificate, factory
// data, EDID and screen checks, genuineness, and the flush display.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <edid/parse.hpp>
#include <nyra_genuine/quask.hpp>
#include <orvik_core/utf8.hpp>
#include <orvik_logger/logger.hpp>

#include "device/test/dispatch.hpp"
#include "nyra/device/birth_certificate.hpp"
#include "nyra/device/ddc/nyravcp.hpp"
#include "nyra/device/manager.hpp"
#include "nyra/device/runner.hpp"
#include "nyra/device/usbc/usbc.hpp"

namespace nyra::device::test {

namespace {

constexpr std::string_view kLogTarget = "nyra::device::test";
using K = TestErrorKind::Kind;
using detail::fail;
using detail::fail_device;
using detail::Stopwatch;
using Bytes = std::vector<std::uint8_t>;

/// Every slot access is followed by this pause before the unit is asked again.
constexpr auto kSlotPause = std::chrono::milliseconds(50);
constexpr auto kScreenSearch = std::chrono::seconds(10);

// ---- The operations that differ per transport -------------------------------------------------

std::expected<Bytes, DeviceAccessError> read_slot(DdcDevice& unit, FactorySlot slot) {
    return ddc::nyravcp::factory_slot(unit.channel(), *unit.host().clock,
                                      static_cast<std::uint8_t>(slot));
}
std::expected<Bytes, DeviceAccessError> read_slot(UsbcDevice& unit, FactorySlot slot) {
    return usbc::factory_slot(unit.handle(), static_cast<std::uint8_t>(slot));
}
std::expected<void, DeviceAccessError> write_slot(DdcDevice& unit, FactorySlot slot,
                                                  const Bytes& data) {
    return ddc::nyravcp::set_factory_slot(unit.channel(), *unit.host().clock,
                                          static_cast<std::uint8_t>(slot), data);
}
std::expected<void, DeviceAccessError> write_slot(UsbcDevice& unit, FactorySlot slot,
                                                  const Bytes& data) {
    return usbc::set_factory_slot(unit.handle(), static_cast<std::uint8_t>(slot), data);
}
std::expected<void, DeviceAccessError> give_screen(DdcDevice& unit, const ScreenConfig& config) {
    return ddc::nyravcp::set_simple_screen(unit.channel(), *unit.host().clock, config.screen, 0,
                                           config.product_id, unit.current_serial());
}
std::expected<void, DeviceAccessError> give_screen(UsbcDevice& unit, const ScreenConfig& config) {
    return usbc::write_edid(unit.handle(), config.screen, 0,
                            static_cast<std::uint16_t>(config.product_id));
}

/// "[0, 1, 2]": a byte list's debug form.
std::string debug_bytes(const Bytes& bytes) {
    return fmt::format("[{}]", fmt::join(bytes, ", "));
}

// ---- The procedures, once for both transports --------------------------------------------------

template <class Unit>
ProcedureOutcome identity_of(const Unit& unit) {
    const Stopwatch watch(unit.host());
    const auto version = firmware_version(unit);
    if (!version) return std::unexpected(fail_device(version.error(), "", watch.elapsed()));
    if (version->major > 10 || version->minor > 50 || version->revision > 50) {
        ORVIK_ERROR(kLogTarget, "Failed firmware version validation: received {}",
                    to_string(*version));
        return std::unexpected(
            fail(K::InvalidFirmware, "Failed firmware version validation", watch.elapsed()));
    }
    return "Firmware " + to_string(*version);
}

template <class Unit>
ProcedureOutcome birth_certificate_of(Unit& unit) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(kLogTarget, "test_birth_certificate");
    const auto slot = read_slot(unit, FactorySlot::Birth);
    if (!slot) {
        return std::unexpected(
            fail_device(slot.error(), "Failed to fetch birth certificate slot", watch.elapsed()));
    }
    const auto certificate = BirthCertificate::from_bytes(*slot);
    if (!certificate) {
        return std::unexpected(fail(
            K::InvalidTestResult,
            fmt::format("Failed to decode birth certificate: {}", to_string(certificate.error())),
            watch.elapsed()));
    }
    ORVIK_TRACE(kLogTarget, "birth_certificate: {}", debug(*certificate));
    watch.clock().sleep_for(kSlotPause);
    const auto date = birth_date_text(certificate->timestamp_secs);
    if (!date) {
        return std::unexpected(fail(
            K::InvalidTestResult,
            fmt::format("Birth date out of range: timestamp {} s", certificate->timestamp_secs),
            watch.elapsed()));
    }
    return "Date: " + *date;
}

template <class Unit>
ProcedureOutcome factory_data_of(Unit& unit, FactorySlot slot) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(kLogTarget, "test_data");
    Bytes written(61);
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i);
    if (auto set = write_slot(unit, slot, written); !set) {
        ORVIK_ERROR(kLogTarget, "Error setting factory data: {}", to_string(set.error()));
        return std::unexpected(
            fail_device(set.error(), "Error setting factory slot", watch.elapsed()));
    }
    watch.clock().sleep_for(kSlotPause);
    ORVIK_TRACE(kLogTarget, "Wrote data: {}", debug_bytes(written));
    const auto read = read_slot(unit, slot);
    if (!read) {
        ORVIK_ERROR(kLogTarget, "Error reading factory slot: {}", to_string(read.error()));
        return std::unexpected(
            fail_device(read.error(), "Error reading factory slot", watch.elapsed()));
    }
    ORVIK_TRACE(kLogTarget, "Read data: {}", debug_bytes(*read));
    if (*read != written) {
        return std::unexpected(fail(K::InvalidTestResult,
                                    fmt::format("Data mismatch. Written: {} Read: {}",
                                                debug_bytes(written), debug_bytes(*read)),
                                    watch.elapsed()));
    }
    return std::string("Data matches");
}

template <class Unit>
ProcedureOutcome simple_screen_of(Unit& unit, const ScreenConfig& config) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(kLogTarget, "test_set_simple_screen");
    if (auto given = give_screen(unit, config); !given) {
        return std::unexpected(
            fail_device(given.error(), "Failed to set simple screen", watch.elapsed()));
    }
    return std::string();
}

template <class Unit>
ProcedureOutcome genuine_of(Unit& unit, const TestEnvironment& env) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(kLogTarget, "test_verify_genuine");
    const auto slot = read_slot(unit, FactorySlot::Receipt);
    if (!slot) {
        return std::unexpected(
            fail_device(slot.error(), "Failed to fetch receipt", watch.elapsed()));
    }
    std::string receipt(slot->begin(), slot->end());
    if (!orvik_core::is_valid_utf8(receipt)) receipt.clear();
    const std::string failed = "Failed to verify Nyra: ";
    if (env.validator == nullptr) {
        return std::unexpected(fail(K::InvalidTestResult,
                                    failed + "the device validation service is not available",
                                    watch.elapsed()));
    }
    auto computer = env.validator->computer_parameters();
    if (!computer) {
        return std::unexpected(
            fail(K::InvalidTestResult, failed + to_string(computer.error()), watch.elapsed()));
    }
    const nyra_genuine::quask::Parameters parameters{
        std::move(*computer),
        {nyra_genuine::quask::hardware_id(unit.device_info().nyra_id), std::move(receipt)}};
    ORVIK_TRACE(kLogTarget, "Quask Parameters: {}", debug(parameters));
    if (auto verdict = env.validator->validate(parameters); !verdict) {
        return std::unexpected(
            fail(K::InvalidTestResult, failed + to_string(verdict.error()), watch.elapsed()));
    }
    return std::string("Genuine Nyra");
}

}  // namespace

// ---- Public forms ------------------------------------------------------------------------------

ProcedureOutcome identity_check(const DdcDevice& unit) {
    return identity_of(unit);
}
ProcedureOutcome identity_check(const UsbcDevice& unit) {
    return identity_of(unit);
}
ProcedureOutcome identity_check(const NyraDevice& unit) {
    return std::visit([](const auto& u) { return identity_of(u); }, unit);
}

ProcedureOutcome birth_certificate(DdcDevice& unit) {
    return birth_certificate_of(unit);
}
ProcedureOutcome birth_certificate(UsbcDevice& unit) {
    return birth_certificate_of(unit);
}
ProcedureOutcome birth_certificate(NyraDevice& unit) {
    return std::visit([](auto& u) { return birth_certificate_of(u); }, unit);
}

ProcedureOutcome factory_data(DdcDevice& unit, FactorySlot slot) {
    return factory_data_of(unit, slot);
}
ProcedureOutcome factory_data(UsbcDevice& unit, FactorySlot slot) {
    return factory_data_of(unit, slot);
}
ProcedureOutcome factory_data(NyraDevice& unit, FactorySlot slot) {
    return std::visit([slot](auto& u) { return factory_data_of(u, slot); }, unit);
}

ProcedureOutcome write_edid(UsbcDevice& unit, const ScreenConfig& config) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(kLogTarget, "test_write_edid");
    if (auto written = usbc::write_edid_bytes(unit.handle(), config.edid); !written) {
        return std::unexpected(
            fail_device(written.error(), "Failed to write EDID", watch.elapsed()));
    }
    return std::string();
}

ProcedureOutcome set_simple_screen(DdcDevice& unit, const ScreenConfig& config) {
    return simple_screen_of(unit, config);
}
ProcedureOutcome set_simple_screen(UsbcDevice& unit, const ScreenConfig& config) {
    return simple_screen_of(unit, config);
}
ProcedureOutcome set_simple_screen(NyraDevice& unit, const ScreenConfig& config) {
    return std::visit([&config](auto& u) { return simple_screen_of(u, config); }, unit);
}

ProcedureOutcome verify_screen(const DeviceHost& host, const ScreenConfig& config,
                               std::uint32_t serial) {
    const Stopwatch watch(host);
    ORVIK_TRACE(kLogTarget, "test_verify_screen");
    const auto monitor = search_for_monitor(host, serial, kScreenSearch);
    if (!monitor) {
        ORVIK_TRACE(kLogTarget, "Failed to find Nyra's monitor");
        return std::unexpected(fail(K::InvalidTestResult,
                                    "Unable to find monitor: " + hex_serial(serial),
                                    watch.elapsed()));
    }
    // An EDID that cannot be decoded counts as one without a name and without a timing.
    const auto edid_bytes = monitor->edid();
    const auto parsed = edid::parse(edid_bytes);
    const std::string name = parsed ? parsed->monitor_name.value_or("") : std::string();
    const edid::DetailedTiming timing = parsed ? parsed->preferred_timing : edid::DetailedTiming{};
    ORVIK_TRACE(kLogTarget, "nyra_edid_name: {}", name);
    ORVIK_TRACE(kLogTarget, "nyra_dtl_timing: {}", debug(timing));
    const auto& res = config.screen.res;
    if (timing.h_active == res.width && timing.v_active == res.height) {
        return "Found monitor: " + hex_serial(serial);
    }
    ORVIK_WARN(kLogTarget, "Resolution mismatch. Configured: ({},{}); Found: ({},{})", res.width,
               res.height, timing.h_active, timing.v_active);
    return std::unexpected(
        fail(K::InvalidTestResult, "Found monitor, resolution mismatch", watch.elapsed()));
}

ProcedureOutcome verify_stable_screen(const DeviceHost& host, const ScreenConfig& config,
                                      std::uint32_t serial) {
    const Stopwatch watch(host);
    watch.clock().sleep_for(std::chrono::seconds(10));
    auto outcome = verify_screen(host, config, serial);
    // The result's duration runs from before the pause.
    if (!outcome) outcome.error().duration = watch.elapsed();
    return outcome;
}

ProcedureOutcome verify_genuine(DdcDevice& unit, const TestEnvironment& env) {
    return genuine_of(unit, env);
}
ProcedureOutcome verify_genuine(UsbcDevice& unit, const TestEnvironment& env) {
    return genuine_of(unit, env);
}
ProcedureOutcome verify_genuine(NyraDevice& unit, const TestEnvironment& env) {
    return std::visit([&env](auto& u) { return genuine_of(u, env); }, unit);
}

std::string hex_serial(std::uint32_t serial) {
    return fmt::format("{:#010x}", serial);
}

std::optional<std::string> birth_date_text(double timestamp_secs) {
    // 0000-01-01 00:00:00 and 9999-12-31 23:59:59 UTC in Unix seconds: the dates a four-digit
    // year can show.
    constexpr std::int64_t kFirst = -62167219200;
    constexpr std::int64_t kLast = 253402300799;
    BirthCertificate certificate;
    certificate.timestamp_secs = timestamp_secs;
    const std::int64_t secs = certificate.unix_seconds();
    if (secs < kFirst || secs > kLast) return std::nullopt;
    return certificate.utc_date();
}

bool same_firmware(const FirmwareVersion& running, const FirmwareVersion& file,
                   unsigned build_bits) {
    const std::uint64_t mask = build_bits >= 32 ? 0xFFFF'FFFFull : ((1ull << build_bits) - 1);
    return running.major == file.major && running.minor == file.minor &&
           running.revision == file.revision && (running.build & mask) == (file.build & mask);
}

std::string version_text(const FirmwareVersion& v) {
    return fmt::format("{}.{}.{} build {}", v.major, v.minor, v.revision, v.build);
}

// ---- Shared by the dispatchers -----------------------------------------------------------------

namespace detail {

std::string debug_files(const std::vector<nyra::firmware::FirmwareFile>& files) {
    std::vector<std::string> parts;
    parts.reserve(files.size());
    for (const auto& f : files) parts.push_back(nyra::firmware::debug(f));
    return fmt::format("[{}]", fmt::join(parts, ", "));
}

std::shared_ptr<orvik_monitor::DisplayConfigurator> configurator_of(const DeviceHost& host) {
    if (host.configurator) return host.configurator;
    return std::make_shared<orvik_monitor::DisplayConfigurator>(host.display, *host.clock);
}

std::expected<ProcedureOutcome, TestError> flush_display(
    const DeviceHost& host, const Stopwatch& watch,
    const std::function<std::optional<orvik_monitor::HostMonitor>()>& find_monitor,
    const ScreenConfig& config, std::uint32_t options, std::string_view log_target) {
    const auto configurator = configurator_of(host);
    auto current = configurator->query(orvik_monitor::ConfigQuery::DatabaseCurrent);
    if (!current) {
        return std::unexpected(
            fail(K::Skipped,
                 "Failed to fetch current display configuration: " + to_string(current.error()),
                 watch.elapsed()));
    }
    const auto monitor = find_monitor();
    if (!monitor) {
        return ProcedureOutcome{
            "Could not match a usb nyra to the display configuration. Skipping"};
    }
    auto info = orvik_monitor::monitor_configuration(*current, *monitor);
    if (!info) {
        return ProcedureOutcome{std::unexpected(
            fail(K::Skipped, "Failed to fetch monitor configuration from nyra device",
                 watch.elapsed()))};
    }
    ORVIK_INFO(log_target, "Found nyra monitor configuration: {}", orvik_monitor::debug(*info));
    ORVIK_INFO(log_target, "Update display configuration with provided screen dimensions: {}",
               to_string(config.screen));
    orvik_monitor::set_source_size(*info, config.screen.res.width, config.screen.res.height);
    orvik_monitor::store_source_mode(*current, *info);
    if (auto applied = configurator->apply(*current, options); !applied) {
        return ProcedureOutcome{std::unexpected(
            fail(K::Skipped, "Failed to reset display: " + orvik_monitor::debug(applied.error()),
                 watch.elapsed()))};
    }
    return ProcedureOutcome{"Display configuration reset successfully"};
}

}  // namespace detail

}  // namespace nyra::device::test
