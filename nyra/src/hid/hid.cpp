#include "nyra/hid/hid.hpp"

#include <array>
#include <unordered_set>

#include <fmt/format.h>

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
