#include "nyra/hid/hid.hpp"

#include <unordered_set>

#include <fmt/format.h>

namespace nyra::hid {

std::string to_string(const HidError& e) {
    switch (e.kind) {
        case HidError::Kind::Library:
            return e.message;
        case HidError::Kind::ZeroLength:
            return "Refused to send an empty report";
        case HidError::Kind::PartialSend:
            return fmt::format("Feature report only partly sent: {} of {} bytes", e.sent, e.total);
    }
    return "Unknown HID error";
}

std::string debug(const HidError& e) {
    switch (e.kind) {
        case HidError::Kind::Library:
            return fmt::format("Library({:?})", e.message);
        case HidError::Kind::ZeroLength:
            return "ZeroLength";
        case HidError::Kind::PartialSend:
            return fmt::format("PartialSend {{ sent: {}, total: {} }}", e.sent, e.total);
    }
    return "Unknown";
}

std::vector<HidDeviceInfo> dedup_by_path(std::vector<HidDeviceInfo> devices) {
    std::unordered_set<std::string> seen;
    std::vector<HidDeviceInfo> out;
    out.reserve(devices.size());
    for (auto& d : devices) {
        if (seen.insert(d.path).second) out.push_back(std::move(d));
    }
    return out;
}

namespace {
HidError zero_length() {
    return HidError{HidError::Kind::ZeroLength, {}, 0, 0};
}
}  // namespace

std::expected<std::size_t, HidError> HidDevice::write(std::span<const std::uint8_t> data) {
    if (data.empty()) return std::unexpected(zero_length());
    return do_write(data);
}

std::expected<std::size_t, HidError> HidDevice::send_feature_report(
    std::span<const std::uint8_t> data) {
    if (data.empty()) return std::unexpected(zero_length());
    auto sent = do_send_feature_report(data);
    if (!sent) return sent;
    if (*sent < data.size())
        return std::unexpected(HidError{HidError::Kind::PartialSend, {}, *sent, data.size()});
    return sent;
}

std::expected<std::size_t, HidError> HidDevice::get_feature_report(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return std::unexpected(zero_length());
    return do_get_feature_report(buffer);
}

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
