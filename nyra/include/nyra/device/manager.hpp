#pragma once
// Discovery: the candidate lists of both transports, kept up to date from display-change events,
// and the search for a unit's monitor. Reading a list never touches the hardware.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvik_monitor/events.hpp>
#include <orvik_monitor/monitor.hpp>

#include "nyra/device/device.hpp"

namespace nyra::device {

/// The "ZKR" monitors named exactly "Nyra Zero" or "Nyra Display", as DDC candidates, in
/// enumeration order.
std::expected<std::vector<DeviceCandidate>, orvik_monitor::MonitorError> ddc_candidates(
    const DeviceHost& host);
/// Every HID device with the maker's vendor ID, as USB-C candidates, in enumeration order. The
/// error text of a list that cannot be refreshed is "Failed to refresh HID devices". A host
/// without the HID library has no USB-C candidates (an empty list).
std::expected<std::vector<DeviceCandidate>, std::string> usbc_candidates(const DeviceHost& host);

/// The first "ZKR" monitor (with `serial` when given), scanning every 500 ms until `timeout` has
/// passed after a full scan; the error text is "Search timeout, no Nyra detected". At least one
/// scan always happens, so a search may overrun `timeout` by one scan and one pause. A scan whose
/// enumeration fails is logged as a warning and counts as a scan that found nothing (the search
/// goes on until its timeout). Blocks the caller; waits on the host's clock. The search is one
/// wait told to `waits` (WaitFor::Monitor with the serial, WaitFor::AnyMonitor without), limited
/// to `timeout`.
std::expected<orvik_monitor::HostMonitor, std::string> search_for_monitor(
    const DeviceHost& host, std::optional<std::uint32_t> serial, orvik_core::Duration timeout,
    const WaitProgress& waits = {});

/// How one transport lists its candidates: the builder, the log target of its messages, the
/// trace line of a query and what a failed build is called in the log.
struct CandidateSource {
    /// Builds the list afresh; the error is a text for the log.
    std::function<std::expected<std::vector<DeviceCandidate>, std::string>(const DeviceHost&)>
        build;
    std::string_view log_target;
    /// "Checking available DDC devices" or "Checking available USBC devices".
    std::string_view query_trace;
    /// A failed build is logged as "{failure}: {error}" at creation and "{failure} after a
    /// {event} event: {error}" on a refresh; without a failure text, as the error alone
    /// ("{error} after a {event} event").
    std::string_view failure;
};
/// The DDC units' source (ddc_candidates; "Failed to enumerate monitors") and the USB-C units'
/// (usbc_candidates, whose error says "Failed to refresh HID devices").
CandidateSource ddc_source();
CandidateSource usbc_source();

/// One transport's candidate list: the station's DDC device manager and USB-C device manager
/// are each one of these, over ddc_source() and usbc_source(). Built at
/// creation (a failure leaves it empty, logged), then rebuilt on the listener's thread at
/// MonitorConfigurationChanged, DeviceConfigurationChanged and DisplayConfigurationLookup (Sleep
/// and Resume leave it alone); a rebuild that fails keeps the old list, logged as the error
/// "{error} after a {event} event". Registers with `listener` (which must outlive the list, or
/// be null: the list is then built once) and unregisters when destroyed. Reading the list never
/// touches the hardware.
class CandidateList {
  public:
    CandidateList(CandidateSource source, DeviceHost host,
                  orvik_monitor::DisplayEventListener* listener);
    ~CandidateList();
    CandidateList(const CandidateList&) = delete;
    CandidateList& operator=(const CandidateList&) = delete;
    std::optional<DeviceCandidate> first_candidate() const;
    std::vector<DeviceCandidate> candidates() const;

  private:
    void on_event(orvik_monitor::DisplayEvent event);
    CandidateSource source_;
    DeviceHost host_;
    orvik_monitor::DisplayEventListener* listener_;
    std::optional<orvik_monitor::CallbackId> callback_;
    mutable std::mutex mutex_;
    std::vector<DeviceCandidate> list_;
};

/// Both transports' candidate lists (the DDC one created first). first_candidate: the first USB-C
/// candidate, otherwise the first DDC one, otherwise none.
class DeviceManager {
  public:
    DeviceManager(DeviceHost host, orvik_monitor::DisplayEventListener* listener);
    std::optional<DeviceCandidate> first_candidate() const;
    /// USB-C candidates first, then DDC ones.
    std::vector<DeviceCandidate> candidates() const;
    std::expected<NyraDevice, OpenError> open(DeviceCandidate candidate) const;
    const DeviceHost& host() const { return host_; }

  private:
    DeviceHost host_;
    CandidateList ddc_;
    CandidateList usbc_;
};

}  // namespace nyra::device
