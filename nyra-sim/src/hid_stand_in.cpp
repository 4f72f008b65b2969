/*
 * Offers simulated USB-C units through the HID interface. SimHidApi lists the units that are
 * present and match a vendor id, and opens one by its path; the SimHidDevice it returns passes
 * writes and feature reports on to that unit. The handle remembers the unit's generation from the
 * moment of opening and sends it with each call, so the unit can tell an old handle from a current
 * one.
 */
#include "nyra_sim/hid_stand_in.hpp"

#include <fmt/format.h>

namespace nyra::sim {

namespace {

using nyra::hid::HidError;

class SimHidDevice final : public nyra::hid::HidDevice {
  public:
    explicit SimHidDevice(std::shared_ptr<UsbcUnit> unit)
        : unit_(std::move(unit)), generation_(unit_->generation()) {}

  protected:
    std::expected<std::size_t, HidError> do_write(std::span<const std::uint8_t> data) override {
        return unit_->write(generation_, data);
    }
    std::expected<std::size_t, HidError> do_send_feature_report(
        std::span<const std::uint8_t> data) override {
        return unit_->send_feature(generation_, data);
    }
    std::expected<std::size_t, HidError> do_get_feature_report(
        std::span<std::uint8_t> buffer) override {
        return unit_->get_feature(generation_, buffer);
    }

  private:
    std::shared_ptr<UsbcUnit> unit_;
    std::uint64_t generation_;
};

}  // namespace

void SimHidApi::add(std::shared_ptr<UsbcUnit> unit) {
    units_.push_back(std::move(unit));
}

void SimHidApi::fail_enumerations(std::size_t count) {
    std::lock_guard lock(mutex_);
    enumeration_failures_ = count;
}

std::expected<std::vector<nyra::hid::HidDeviceInfo>, HidError> SimHidApi::do_enumerate(
    std::uint16_t vendor_id) {
    {
        std::lock_guard lock(mutex_);
        // Each call uses up one failure: with 2 set, two enumerations fail and the third lists the
        // units.
        if (enumeration_failures_ > 0) {
            --enumeration_failures_;
            return std::unexpected(HidError::library("hid_enumerate: Failed to refresh devices"));
        }
    }
    std::vector<nyra::hid::HidDeviceInfo> out;
    for (const auto& unit : units_) {
        auto info = unit->hid_info();
        if (info.vendor_id == vendor_id && unit->present()) out.push_back(std::move(info));
    }
    return out;
}

std::expected<std::unique_ptr<nyra::hid::HidDevice>, HidError> SimHidApi::do_open_path(
    const std::string& path) {
    for (const auto& unit : units_) {
        // admit_open is asked only when the path matches. A unit that refuses gives the same error
        // as an unknown path.
        if (unit->path() == path && unit->admit_open()) {
            return std::make_unique<SimHidDevice>(unit);
        }
    }
    return std::unexpected(HidError::library(
        fmt::format("Failed to open a device with path '{}': No such file or directory", path)));
}

}  // namespace nyra::sim
