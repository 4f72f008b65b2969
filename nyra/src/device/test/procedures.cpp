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

#include "device/test/support.hpp"
#include "nyra/device/birth_certificate.hpp"
#include "nyra/device/manager.hpp"
#include "nyra/device/runner.hpp"
#include "nyra/device/usbc/usbc.hpp"

namespace nyra::device::test {

namespace {

// The procedures here log under one target for both transports, while the dispatcher logs under
// the per-transport target in its traits, so a filter on a transport's target misses these lines.
constexpr std::string_view kLogTarget = "nyra::device::test";
using K = TestErrorKind::Kind;
using detail::fail;
using detail::fail_device;
using detail::Stopwatch;
using Bytes = std::vector<std::uint8_t>;

using detail::kAnyMonitorSearch;
using detail::kScreenSearch;
using detail::kSlotPause;
using detail::kStableScreenWait;

/// "[0, 1, 2]": a byte list's debug form.
std::string debug_bytes(const Bytes& bytes) {
    // fmt prints uint8_t elements as decimal numbers, not as characters; an empty list gives "[]".
    return fmt::format("[{}]", fmt::join(bytes, ", "));
}

// The factory slot calls take a raw number, so the enumerator values of FactorySlot are what
// reaches the unit; renumbering them would address other slots.
std::uint8_t slot_number(FactorySlot slot) {
    return static_cast<std::uint8_t>(slot);
}

}  // namespace

// Reads the running version from the unit and passes it if each part is plausible; nothing is
// compared with an expected version.
ProcedureOutcome identity_check(const NyraDevice& unit) {
    const Stopwatch watch(unit.host());
    const auto version = unit.firmware_version();
    // The details stay empty here because the device error itself goes into the failure.
    if (!version) return std::unexpected(fail_device(version.error(), "", watch.elapsed()));
    // The limits are inclusive and tested part by part: 10.50.50 passes, while 11.0.0 and 1.51.0
    // fail. The build number is not checked.
    if (version->major > 10 || version->minor > 50 || version->revision > 50) {
        ORVIK_ERROR(kLogTarget, "Failed firmware version validation: received {}",
                    to_string(*version));
        return std::unexpected(
            fail(K::InvalidFirmware, "Failed firmware version validation", watch.elapsed()));
    }
    return "Firmware " + to_string(*version);
}

// Passes only if the birth slot can be read, decodes as a certificate and holds a timestamp that
// can be shown as a date. A failed read is reported as a device error, the other two as an invalid
// test result.
ProcedureOutcome birth_certificate(NyraDevice& unit) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(kLogTarget, "test_birth_certificate");
    const auto slot = unit.factory_slot(slot_number(FactorySlot::Birth));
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
    // The pause follows a slot that was read and decoded, before the date is judged, so an
    // out-of-range date has waited too; the earlier failures return without it.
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

// Writes a known pattern to the slot and reads it back. The slot's former content is neither saved
// nor restored: the pattern stays there after the test.
ProcedureOutcome factory_data(NyraDevice& unit, FactorySlot slot) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(kLogTarget, "test_data");
    // The largest payload a slot holds: 0x00, 0x01, ... 0x3C.
    Bytes written(factory_slot::kMaxPayload);
    // Each byte holds its own index, so a shifted or shortened read differs from what was written,
    // which a constant fill might not show.
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i);
    if (auto set = unit.set_factory_slot(slot_number(slot), written); !set) {
        ORVIK_ERROR(kLogTarget, "Error setting factory data: {}", to_string(set.error()));
        return std::unexpected(
            fail_device(set.error(), "Error setting factory slot", watch.elapsed()));
    }
    // Gives the unit time between the write and the read back; the wait runs on the host's clock,
    // like the stopwatch.
    watch.clock().sleep_for(kSlotPause);
    ORVIK_TRACE(kLogTarget, "Wrote data: {}", debug_bytes(written));
    const auto read = unit.factory_slot(slot_number(slot));
    if (!read) {
        ORVIK_ERROR(kLogTarget, "Error reading factory slot: {}", to_string(read.error()));
        return std::unexpected(
            fail_device(read.error(), "Error reading factory slot", watch.elapsed()));
    }
    ORVIK_TRACE(kLogTarget, "Read data: {}", debug_bytes(*read));
    // Vector comparison covers length as well as content, so a read that returns extra or fewer
    // bytes fails even if the shared part agrees.
    if (*read != written) {
        return std::unexpected(fail(K::InvalidTestResult,
                                    fmt::format("Data mismatch. Written: {} Read: {}",
                                                debug_bytes(written), debug_bytes(*read)),
                                    watch.elapsed()));
    }
    return std::string("Data matches");
}

// Success means only that the unit accepted the screen; what the host then sees is the job of
// verify_screen.
ProcedureOutcome set_simple_screen(NyraDevice& unit, const ScreenConfig& config) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(kLogTarget, "test_set_simple_screen");
    // Serial 0: the unit keeps the serial it answers to.
    if (auto given = unit.set_simple_screen(config.screen, 0, config.product_id); !given) {
        return std::unexpected(
            fail_device(given.error(), "Failed to set simple screen", watch.elapsed()));
    }
    return std::string();
}

// Sends the unit's hardware id and stored receipt, together with the computer's parameters, to the
// validator. The receipt is read first, so a slot failure is reported even when there is no
// validator.
ProcedureOutcome verify_genuine(NyraDevice& unit, const TestEnvironment& env) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(kLogTarget, "test_verify_genuine");
    const auto slot = unit.factory_slot(slot_number(FactorySlot::Receipt));
    if (!slot) {
        return std::unexpected(
            fail_device(slot.error(), "Failed to fetch receipt", watch.elapsed()));
    }
    std::string receipt(slot->begin(), slot->end());
    // A receipt that is not valid UTF-8 is sent as an empty string instead of ending the test
    // here, which leaves the decision to the validator.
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
    // The computer parameters and the receipt are moved into this object, so neither may be used
    // afterwards.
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

// Takes the USB-C unit directly. The dispatcher dereferences unit.usbc() to get it, which relies
// on this test being listed as unsupported for DDC and so skipped before that point.
ProcedureOutcome write_edid(UsbcDevice& unit, const ScreenConfig& config) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(kLogTarget, "test_write_edid");
    if (auto written = usbc::write_edid_bytes(unit.handle(), config.edid); !written) {
        return std::unexpected(
            fail_device(written.error(), "Failed to write EDID", watch.elapsed()));
    }
    return std::string();
}

// Looks for the monitor with this serial, then compares the preferred timing in its EDID with the
// configured resolution.
ProcedureOutcome verify_screen(const DeviceHost& host, const ScreenConfig& config,
                               std::uint32_t serial, const WaitProgress& waits) {
    const Stopwatch watch(host);
    ORVIK_TRACE(kLogTarget, "test_verify_screen");
    const auto monitor = search_for_monitor(host, serial, kScreenSearch, waits);
    if (!monitor) {
        ORVIK_TRACE(kLogTarget, "Failed to find Nyra's monitor");
        return std::unexpected(fail(K::InvalidTestResult,
                                    "Unable to find monitor: " + hex_serial(serial),
                                    watch.elapsed()));
    }
    // An EDID that cannot be decoded counts as one without a name and without a timing.
    const auto edid_bytes = monitor->edid();
    const auto parsed = edid::parse(edid_bytes);
    // The name is only logged; it has no part in the verdict.
    const std::string name = parsed ? parsed->monitor_name.value_or("") : std::string();
    const edid::DetailedTiming timing = parsed ? parsed->preferred_timing : edid::DetailedTiming{};
    ORVIK_TRACE(kLogTarget, "nyra_edid_name: {}", name);
    ORVIK_TRACE(kLogTarget, "nyra_dtl_timing: {}", debug(timing));
    const auto& res = config.screen.res;
    // Width and height must both match exactly: a 1920x1080 configuration rejects a 1080x1920
    // timing. The refresh rate is not compared.
    if (timing.h_active == res.width && timing.v_active == res.height) {
        return "Found monitor: " + hex_serial(serial);
    }
    // The two resolutions appear only in this log line; the failure's details do not carry them.
    ORVIK_WARN(kLogTarget, "Resolution mismatch. Configured: ({},{}); Found: ({},{})", res.width,
               res.height, timing.h_active, timing.v_active);
    return std::unexpected(
        fail(K::InvalidTestResult, "Found monitor, resolution mismatch", watch.elapsed()));
}

ProcedureOutcome verify_stable_screen(const DeviceHost& host, const ScreenConfig& config,
                                      std::uint32_t serial, const WaitProgress& waits) {
    const Stopwatch watch(host);
    // The reporter gets whole seconds, rounded up so that the announced time is never shorter than
    // the wait (2.5 s would be announced as 3 s); the sleep itself uses the exact duration.
    WaitReporter(watch.clock(), waits, WaitFor::StableScreen,
                 std::chrono::ceil<std::chrono::seconds>(kStableScreenWait))
        .sleep_for(kStableScreenWait);
    // verify_screen starts its own stopwatch, so the duration in a failure it returns leaves out
    // the pause above.
    auto outcome = verify_screen(host, config, serial, waits);
    // The result's duration runs from before the pause.
    if (!outcome) outcome.error().duration = watch.elapsed();
    return outcome;
}

// The verdict is the reverse of verify_screen's: an empty search is the success, and a monitor
// found is the failure, named in the details.
ProcedureOutcome no_display(const DeviceHost& host, const WaitProgress& waits) {
    const Stopwatch watch(host);
    ORVIK_TRACE(kLogTarget, "test_no_display");
    // No serial is given, so the search is not tied to one particular unit.
    const auto monitor = search_for_monitor(host, std::nullopt, kAnyMonitorSearch, waits);
    if (!monitor) return std::string("No Nyra monitor found, as expected");
    return std::unexpected(fail(K::InvalidTestResult,
                                "Unexpected Nyra monitor found: " + monitor->device_name(),
                                watch.elapsed()));
}

// Like write_edid, needs a USB-C unit and depends on the dispatcher's unsupported list to keep DDC
// units away.
ProcedureOutcome set_led(UsbcDevice& unit, LedMode mode) {
    const Stopwatch watch(unit.host());
    ORVIK_TRACE(kLogTarget, "test_set_led");
    if (auto set = usbc::set_led_mode(unit.handle(), mode); !set) {
        // The HID error's own text ("HID error: ..."), not the device library's wrapping of it.
        const DeviceAccessError& error = set.error();
        // Only the UsbcError kind takes its text from the usbc member; other kinds use the text of
        // the whole error.
        const std::string text = error.kind == DeviceAccessError::Kind::UsbcError
                                     ? to_string(error.usbc)
                                     : to_string(error);
        return std::unexpected(
            fail_device(error, "Failed to set LED mode: " + text, watch.elapsed()));
    }
    return "LED set successfully: " + std::string(debug(mode));
}

std::string hex_serial(std::uint32_t serial) {
    // The width of 10 includes the "0x" prefix, which leaves eight zero-padded digits: 0x1A2B
    // becomes "0x00001a2b".
    return fmt::format("{:#010x}", serial);
}

// Gives no text for a timestamp outside the range below, which birth_certificate turns into a test
// failure.
std::optional<std::string> birth_date_text(double timestamp_secs) {
    // 0000-01-01 00:00:00 and 9999-12-31 23:59:59 UTC in Unix seconds: the dates a four-digit
    // year can show.
    constexpr std::int64_t kFirst = -62167219200;
    constexpr std::int64_t kLast = 253402300799;
    // A temporary certificate holding just the timestamp lets the range check and the date text
    // use the certificate's own conversions.
    BirthCertificate certificate;
    certificate.timestamp_secs = timestamp_secs;
    const std::int64_t secs = certificate.unix_seconds();
    // Both ends are inclusive: 253402300799 still gives a date, 253402300800 does not.
    if (secs < kFirst || secs > kLast) return std::nullopt;
    return certificate.utc_date();
}

// Major, minor and revision must be equal; builds are compared only in their lowest build_bits
// bits, since a unit may not keep the whole number.
bool same_firmware(const FirmwareVersion& running, const FirmwareVersion& file,
                   unsigned build_bits) {
    // With 16 bits the mask is 0xFFFF, so a file build of 70000 matches a unit reporting 4464
    // (70000 - 65536). Widths of 32 and more share the full 32-bit mask, which also keeps the
    // shift below the width of its type, where it would be undefined.
    const std::uint64_t mask = build_bits >= 32 ? 0xFFFF'FFFFull : ((1ull << build_bits) - 1);
    return running.major == file.major && running.minor == file.minor &&
           running.revision == file.revision && (running.build & mask) == (file.build & mask);
}

std::string version_text(const FirmwareVersion& v) {
    // The build is printed unmasked, so in a mismatch message the file's build can be larger than
    // a 16-bit unit could ever report.
    return fmt::format("{}.{}.{} build {}", v.major, v.minor, v.revision, v.build);
}

// ---- Shared with the dispatcher -----------------------------------------------------------------

namespace detail {

std::shared_ptr<orvik_monitor::DisplayConfigurator> configurator_of(const DeviceHost& host) {
    if (host.configurator) return host.configurator;
    // Each call without a host configurator makes a separate object, so nothing carries over
    // between calls; host.clock must not be null here.
    return std::make_shared<orvik_monitor::DisplayConfigurator>(host.display, *host.clock);
}

}  // namespace detail

}  // namespace nyra::device::test
