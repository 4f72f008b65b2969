#include "nyra/device/manager.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include <edid/builder.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/display_enumerator.hpp>

namespace nyra::device {

namespace {

using namespace std::chrono_literals;
using orvik_monitor::DisplayEvent;

constexpr std::string_view kDdcLogTarget = "nyra::device::ddc";
constexpr std::string_view kUsbcLogTarget = "nyra::device::usbc";
/// The manufacturer ID of every dongle monitor: the one the station writes into EDIDs.
constexpr std::string_view kManufacturer = edid::kStationManufacturerId;
/// The names a DDC unit's EDID carries: the factory one, and the one the station writes.
constexpr std::array<std::string_view, 2> kDdcProductNames{"Nyra Zero", "Nyra Display"};
constexpr std::string_view kRefreshFailed = "Failed to refresh HID devices";
constexpr std::string_view kSearchTimeout = "Search timeout, no Nyra detected";
constexpr orvik_core::Duration kSearchPeriod = 500ms;

/// Whether an event can change what is plugged in (power events cannot).
bool rebuilds_list(DisplayEvent event) {
    switch (event) {
        case DisplayEvent::MonitorConfigurationChanged:
        case DisplayEvent::DeviceConfigurationChanged:
        case DisplayEvent::DisplayConfigurationLookup:
            return true;
        case DisplayEvent::Sleep:
        case DisplayEvent::Resume:
            return false;
    }
    return false;
}

}  // namespace

std::expected<std::vector<DeviceCandidate>, orvik_monitor::MonitorError> ddc_candidates(
    const DeviceHost& host) {
    if (host.display == nullptr) return std::vector<DeviceCandidate>{};
    auto monitors = orvik_monitor::enum_monitors(host.display, *host.clock);
    if (!monitors) return std::unexpected(monitors.error());
    std::vector<DeviceCandidate> candidates;
    for (const auto& monitor : *monitors) {
        const auto vendor = monitor.vendor_info();
        if (vendor.vendor_id != kManufacturer) continue;
        ORVIK_DEBUG(kDdcLogTarget, "{}", monitor.description());
        // Exact names: a USB-C unit's monitor ("Nyra USBC") is reached over HID, not DDC/CI.
        if (std::ranges::find(kDdcProductNames, monitor.product_name()) == kDdcProductNames.end())
            continue;
        candidates.push_back(DeviceCandidate::ddc(vendor.serial));
    }
    return candidates;
}

std::expected<std::vector<DeviceCandidate>, std::string> usbc_candidates(const DeviceHost& host) {
    ORVIK_TRACE(kUsbcLogTarget, "Checking available USBC devices");
    // Without the HID library there is no USB-C unit to list (the host cannot reach one).
    if (host.hid == nullptr) return std::vector<DeviceCandidate>{};
    ORVIK_TRACE(kUsbcLogTarget, "acquired hidapi, querying");
    auto devices = host.hid->enumerate(host.usb_vendor_id);  // under the HID library's lock
    if (!devices) {
        ORVIK_DEBUG(kUsbcLogTarget, "HID enumeration failed: {}",
                    nyra::hid::to_string(devices.error()));
        return std::unexpected(std::string(kRefreshFailed));
    }
    std::vector<DeviceCandidate> candidates;
    for (auto& device : *devices) {
        // Every product ID and interface of the maker's vendor ID: units differ in both.
        if (device.vendor_id == host.usb_vendor_id)
            candidates.push_back(DeviceCandidate::usbc(std::move(device)));
    }
    return candidates;
}

std::expected<orvik_monitor::HostMonitor, std::string> search_for_monitor(
    const DeviceHost& host, std::optional<std::uint32_t> serial, orvik_core::Duration timeout,
    const WaitProgress& waits) {
    orvik_core::Clock& clock = *host.clock;
    const orvik_core::Instant start = clock.now();
    WaitReporter wait(clock, waits, serial ? WaitFor::Monitor : WaitFor::AnyMonitor,
                      std::chrono::ceil<std::chrono::seconds>(timeout), serial.value_or(0));
    for (;;) {
        wait.tick();
        if (host.display != nullptr) {
            auto monitors =
                orvik_monitor::monitors_with_manufacturer(host.display, kManufacturer, clock);
            if (monitors) {
                for (auto& monitor : *monitors) {
                    if (!serial || monitor.vendor_info().serial == *serial)
                        return std::move(monitor);
                }
            } else {
                // A host that cannot be enumerated right now (a display server restarting, a
                // hot-plug in progress) is a scan that found nothing: the search goes on.
                ORVIK_WARN(kDeviceLogTarget, "Monitor enumeration failed during the search: {}",
                           orvik_monitor::to_string(monitors.error()));
            }
        }
        if (clock.now() - start > timeout) return std::unexpected(std::string(kSearchTimeout));
        clock.sleep_for(kSearchPeriod);
    }
}

// ---- Candidate lists ---------------------------------------------------------------------------

CandidateSource ddc_source() {
    return CandidateSource{
        [](const DeviceHost& host) -> std::expected<std::vector<DeviceCandidate>, std::string> {
            auto list = ddc_candidates(host);
            if (!list) return std::unexpected(orvik_monitor::to_string(list.error()));
            return std::move(*list);
        },
        kDdcLogTarget, "Checking available DDC devices", "Failed to enumerate monitors"};
}

CandidateSource usbc_source() {
    return CandidateSource{usbc_candidates, kUsbcLogTarget, "Checking available USBC devices", ""};
}

CandidateList::CandidateList(CandidateSource source, DeviceHost host,
                             orvik_monitor::DisplayEventListener* listener)
    : source_(std::move(source)), host_(std::move(host)), listener_(listener) {
    auto list = source_.build(host_);
    if (list) {
        list_ = std::move(*list);
    } else {
        if (source_.failure.empty())
            ORVIK_ERROR(source_.log_target, "{}", list.error());
        else
            ORVIK_ERROR(source_.log_target, "{}: {}", source_.failure, list.error());
    }
    if (listener_ != nullptr)
        callback_ = listener_->add_callback([this](DisplayEvent event) { on_event(event); });
}

CandidateList::~CandidateList() {
    // Returns once the callback is not running and never will again.
    if (listener_ != nullptr && callback_) listener_->remove_callback(*callback_);
}

void CandidateList::on_event(DisplayEvent event) {
    if (!rebuilds_list(event)) return;
    auto list = source_.build(host_);
    if (!list) {
        // Keep what was there rather than forget a unit on a passing failure.
        if (source_.failure.empty()) {
            ORVIK_ERROR(source_.log_target, "{} after a {} event", list.error(),
                        orvik_monitor::debug(event));
        } else {
            ORVIK_ERROR(source_.log_target, "{} after a {} event: {}", source_.failure,
                        orvik_monitor::debug(event), list.error());
        }
        return;
    }
    std::lock_guard lock(mutex_);
    list_ = std::move(*list);
}

std::optional<DeviceCandidate> CandidateList::first_candidate() const {
    ORVIK_TRACE(source_.log_target, "{}", source_.query_trace);
    std::lock_guard lock(mutex_);
    if (list_.empty()) return std::nullopt;
    return list_.front();
}

std::vector<DeviceCandidate> CandidateList::candidates() const {
    std::lock_guard lock(mutex_);
    return list_;
}

// ---- DeviceManager -----------------------------------------------------------------------------

DeviceManager::DeviceManager(DeviceHost host, orvik_monitor::DisplayEventListener* listener)
    : host_(host),
      ddc_(ddc_source(), host, listener),
      usbc_(usbc_source(), std::move(host), listener) {}

std::optional<DeviceCandidate> DeviceManager::first_candidate() const {
    if (auto usbc = usbc_.first_candidate()) return usbc;
    return ddc_.first_candidate();
}

std::vector<DeviceCandidate> DeviceManager::candidates() const {
    std::vector<DeviceCandidate> all = usbc_.candidates();
    for (auto& candidate : ddc_.candidates()) all.push_back(std::move(candidate));
    return all;
}

std::expected<NyraDevice, OpenError> DeviceManager::open(DeviceCandidate candidate) const {
    return nyra::device::open(host_, std::move(candidate));
}

}  // namespace nyra::device
