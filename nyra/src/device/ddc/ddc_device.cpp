// Opening a DDC unit through its monitor, and finding it again after it re-enumerates.

#include <chrono>
#include <optional>

#include <edid/builder.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/display_enumerator.hpp>

#include "nyra/device/ddc/nyravcp.hpp"
#include "nyra/device/device.hpp"

namespace nyra::device {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "nyra::device::ddc";
/// The manufacturer ID of every dongle monitor: the one the station writes into EDIDs.
constexpr std::string_view kManufacturer = edid::kStationManufacturerId;

/// The pause after switching the host back to the extended desktop.
constexpr orvik_core::Duration kExtendWait = 500ms;

std::unexpected<OpenError> fail(DeviceAccessError::Kind kind, DeviceCandidate candidate) {
    return std::unexpected(OpenError{DeviceAccessError::of(kind), std::move(candidate)});
}

/// A unit that re-enumerates can leave the host in a cloned desktop; the station works on the
/// extended one.
void restore_extended_desktop(const DeviceHost& host) {
    if (host.configurator == nullptr) return;
    auto config = host.configurator->query(orvik_monitor::ConfigQuery::DatabaseCurrent);
    if (!config) {
        ORVIK_ERROR(kLogTarget, "Error trying to set last extend: {}",
                    orvik_monitor::to_string(config.error()));
        return;
    }
    if (!orvik_monitor::is_clone(*config)) return;
    host.configurator->apply_extend(orvik_monitor::kApplyNoOptimization |
                                    orvik_monitor::kApplyAllowChanges |
                                    orvik_monitor::kApplyWaitForChange);
    host.clock->sleep_for(kExtendWait);
}

/// Finds the unit of `device` again after a reset or a display-mode change (`what`), under the
/// serial it answers to now or the one it was opened with.
std::expected<DdcDevice, DeviceAccessError> reacquire(DdcDevice device, WaitFor what) {
    const DeviceHost host = device.host();
    const std::uint32_t current = device.current_serial();
    const std::uint32_t at_open = device.serial_at_open();
    DeviceCandidate candidate{DdcCandidate{current, at_open}, device.candidate().progress,
                              device.candidate().waits};
    // Kept apart: the candidate moves into every attempt.
    const WaitProgress waits = candidate.waits;
    {
        // The monitor (and its channel) goes before the unit comes back as a new one.
        const DdcDevice released = std::move(device);
    }
    std::optional<DdcDevice> found;
    auto attempt = [&](int) -> std::expected<void, DeviceAccessError> {
        restore_extended_desktop(host);
        auto opened = open_ddc(host, std::move(candidate));
        if (!opened) {
            candidate = std::move(opened.error().candidate);
            return std::unexpected(std::move(opened.error().error));
        }
        found.emplace(std::move(*opened));
        return {};
    };
    if (find_again(*host.clock, kFindAgain, kLogTarget, attempt, waits, what))
        return std::move(*found);
    ORVIK_ERROR(kLogTarget, "Max retries exceeded, unable to re-acquire Nyra with serials: {}, {}",
                current, at_open);
    return std::unexpected(not_back(what));
}

}  // namespace

std::expected<DdcDevice, OpenError> open_ddc(const DeviceHost& host, DeviceCandidate candidate) {
    const auto* serials = std::get_if<DdcCandidate>(&candidate.transport);
    if (serials == nullptr) return fail(DeviceAccessError::Kind::InitError, std::move(candidate));
    if (host.display == nullptr) {
        ORVIK_ERROR(kLogTarget, "Error enumerating orvik monitors: {}", "no display backend");
        return fail(DeviceAccessError::Kind::LostMonitor, std::move(candidate));
    }

    auto monitors =
        orvik_monitor::monitors_with_manufacturer(host.display, kManufacturer, *host.clock);
    if (!monitors) {
        ORVIK_ERROR(kLogTarget, "Error enumerating orvik monitors: {}",
                    orvik_monitor::to_string(monitors.error()));
        return fail(DeviceAccessError::Kind::LostMonitor, std::move(candidate));
    }
    for (const auto& monitor : *monitors) ORVIK_DEBUG(kLogTarget, "{}", monitor.description());
    ORVIK_INFO(kLogTarget, "Nyra device serial: {} || {}", serials->primary_serial,
               serials->secondary_serial);

    // With two monitors under one serial the later one wins: it is the one the host added last.
    std::optional<orvik_monitor::HostMonitor> found;
    for (auto& monitor : *monitors) {
        const std::uint32_t serial = monitor.vendor_info().serial;
        if (serial == serials->primary_serial || serial == serials->secondary_serial)
            found = std::move(monitor);
    }
    monitors->clear();
    if (!found) {
        ORVIK_WARN(kLogTarget, "Lost monitor reference while attempting to open device");
        return fail(DeviceAccessError::Kind::LostMonitor, std::move(candidate));
    }

    const auto& channel = found->control();
    if (channel == nullptr) {
        ORVIK_ERROR(kLogTarget, "No DDC/CI channel to the monitor {}; the unit cannot be opened",
                    found->description());
        return fail(DeviceAccessError::Kind::InitError, std::move(candidate));
    }
    if (auto probed = ddc::nyravcp::probe(*channel); !probed) {
        ORVIK_ERROR(kLogTarget, "{}", to_string(probed.error()));
        return std::unexpected(OpenError{std::move(probed.error()), std::move(candidate)});
    }
    auto info = ddc::nyravcp::fetch_device_info(*channel, *host.clock);
    if (!info) {
        ORVIK_ERROR(kLogTarget, "{}", to_string(info.error()));
        return std::unexpected(OpenError{std::move(info.error()), std::move(candidate)});
    }
    return DdcDevice(host, std::move(candidate), std::move(*found), *info);
}

std::expected<DdcDevice, DeviceAccessError> sw_reset(DdcDevice device) {
    // The unit may drop off the bus before it answers; nyravcp only warns about that.
    ddc::nyravcp::sw_reset(device.channel());
    return reacquire(std::move(device), WaitFor::Restart);
}

std::expected<DdcDevice, DeviceAccessError> set_display(DdcDevice device, DisplayMode mode) {
    if (auto written = ddc::nyravcp::set_display(device.channel(), mode); !written)
        return std::unexpected(std::move(written.error()));
    return reacquire(std::move(device), WaitFor::DisplayChange);
}

}  // namespace nyra::device
