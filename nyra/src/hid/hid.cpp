/*
 * Wraps the backend's HID calls with the rules that hold for any backend. The public device
 * methods refuse empty buffers, call the do_ method that does the transfer, and report the outcome
 * to an optional tracer. The public methods of HidApi hold a mutex around enumeration and opening.
 * The tracer is shared by the whole process and may be exchanged while transfers are running.
 */
#include "nyra/hid/hid.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "nyra/hid/trace.hpp"
#include "orvik_core/kind_table.hpp"

namespace nyra::hid {

namespace {
using HK = HidError::Kind;
constexpr std::array<orvik_core::KindText<HK>, 3> kHidTexts{{
    {HK::Library, "Library", ""},  // the library's own message is the text
    {HK::ZeroLength, "ZeroLength", "Refused to send an empty report"},
    {HK::PartialSend, "PartialSend", "Feature report only partly sent"},
}};
static_assert(orvik_core::covers(kHidTexts, HK::PartialSend));
}  // namespace

// A short send reads, for example, "Feature report only partly sent: 32 of 64 bytes". A library
// error is the library's message alone.
std::string to_string(const HidError& e) {
    const auto& row = orvik_core::row(kHidTexts, e.kind);
    switch (e.kind) {
        case HK::Library:
            return e.message;
        case HK::PartialSend:
            return fmt::format("{}: {} of {} bytes", row.text, e.sent, e.total);
        default:
            return std::string(row.text);
    }
}

std::string debug(const HidError& e) {
    const auto& row = orvik_core::row(kHidTexts, e.kind);
    switch (e.kind) {
        case HK::Library:
            return fmt::format("{}({:?})", row.name, e.message);
        case HK::PartialSend:
            return fmt::format("{} {{ sent: {}, total: {} }}", row.name, e.sent, e.total);
        default:
            return std::string(row.name);
    }
}

// Keeps the first entry for each path and the order of the rest; later entries with the same path
// are dropped, even if their other fields differ.
std::vector<HidDeviceInfo> dedup_by_path(std::vector<HidDeviceInfo> devices) {
    std::unordered_set<std::string> seen;
    std::vector<HidDeviceInfo> out;
    out.reserve(devices.size());
    for (auto& d : devices) {
        // insert copies the path into the set, so the entry is still whole when it is moved to the
        // output.
        if (seen.insert(d.path).second) out.push_back(std::move(d));
    }
    return out;
}

namespace {
HidError zero_length() {
    return HidError{HidError::Kind::ZeroLength, {}, 0, 0};
}
}  // namespace

namespace {

// Lets a transfer skip the mutex while tracing is off. Relaxed order is enough because the flag is
// only a hint: the tracer itself is read under the mutex and tested again.
std::atomic<bool> trace_on{false};
std::mutex tracer_mutex;
std::shared_ptr<const HidTracer> current_tracer;

// Builds the event for one finished transfer and calls the tracer on the thread that made the
// transfer.
void trace(HidTraceEvent::Kind kind, std::span<const std::uint8_t> bytes,
           const std::expected<std::size_t, HidError>& result) {
    // Only the pointer is copied under the lock, and the call comes after it is released. A tracer
    // may therefore call set_hid_tracer without deadlock, and one that is replaced meanwhile stays
    // alive until its call returns.
    std::shared_ptr<const HidTracer> tracer;
    {
        std::lock_guard lock(tracer_mutex);
        tracer = current_tracer;
    }
    if (!tracer || !*tracer) return;
    HidTraceEvent event{kind, bytes.empty() ? std::uint8_t{0} : bytes[0], {}, {}};
    if (result) {
        event.bytes.assign(bytes.begin(), bytes.end());
    } else {
        // A failed read passes in just the report ID, which is already in the event, so its byte
        // list stays empty. Failed sends still show what was to be sent.
        if (kind != HidTraceEvent::Kind::GetFeature) event.bytes.assign(bytes.begin(), bytes.end());
        event.error = to_string(result.error());
    }
    (*tracer)(event);
}

}  // namespace

// An empty function turns tracing off. A transfer already under way may still call the former
// tracer once after this returns.
void set_hid_tracer(HidTracer tracer) {
    std::lock_guard lock(tracer_mutex);
    // Must be worked out before the move below, after which `tracer` can no longer be relied on.
    const bool on = static_cast<bool>(tracer);
    current_tracer = on ? std::make_shared<const HidTracer>(std::move(tracer)) : nullptr;
    trace_on.store(on, std::memory_order_relaxed);
}

std::expected<std::size_t, HidError> HidDevice::write(std::span<const std::uint8_t> data) {
    if (data.empty()) return std::unexpected(zero_length());
    auto written = do_write(data);
    if (trace_on.load(std::memory_order_relaxed)) trace(HidTraceEvent::Kind::Write, data, written);
    return written;
}

std::expected<std::size_t, HidError> HidDevice::send_feature_report(
    std::span<const std::uint8_t> data) {
    if (data.empty()) return std::unexpected(zero_length());
    auto sent = do_send_feature_report(data);
    // A backend count below the report size becomes an error, so success here means that the whole
    // report was accepted: 32 of 64 bytes gives PartialSend with both numbers. The tracer sees
    // this final result, not the backend's.
    if (sent && *sent < data.size())
        sent = std::unexpected(HidError{HidError::Kind::PartialSend, {}, *sent, data.size()});
    if (trace_on.load(std::memory_order_relaxed))
        trace(HidTraceEvent::Kind::SendFeature, data, sent);
    return sent;
}

std::expected<std::size_t, HidError> HidDevice::get_feature_report(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return std::unexpected(zero_length());
    // The first byte selects the report. It is saved now because the backend writes into the same
    // buffer, and a failed read still has to be traced under its ID.
    const std::uint8_t report_id = buffer[0];
    auto filled = do_get_feature_report(buffer);
    if (trace_on.load(std::memory_order_relaxed)) {
        // The count comes from the backend; first() with a count beyond the buffer would be
        // undefined, so the traced view is cut to the buffer's size.
        const std::size_t count = filled ? std::min(*filled, buffer.size()) : 0;
        if (filled) {
            trace(HidTraceEvent::Kind::GetFeature, buffer.first(count), filled);
        } else {
            const std::uint8_t id[1] = {report_id};
            trace(HidTraceEvent::Kind::GetFeature, id, filled);
        }
    }
    return filled;
}

// The mutex is shared with open_path, so listing and opening through one HidApi never overlap.
// Transfers on an open device do not take it.
std::expected<std::vector<HidDeviceInfo>, HidError> HidApi::enumerate(std::uint16_t vendor_id) {
    std::lock_guard lock(mutex_);
    auto devices = do_enumerate(vendor_id);
    if (!devices) return devices;
    return dedup_by_path(std::move(*devices));
}

std::expected<std::unique_ptr<HidDevice>, HidError> HidApi::open_path(const std::string& path) {
    std::lock_guard lock(mutex_);
    return do_open_path(path);
}

}  // namespace nyra::hid
