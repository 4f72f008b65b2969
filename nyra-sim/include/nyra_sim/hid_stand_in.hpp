#pragma once
// The HID library of the emulated bench: it lists the emulated USB-C units that are on the bus
// and opens them by path, as hidapi does for real units. A handle stays tied to the bus
// generation it was opened in: once its unit has left the bus, every exchange on it fails.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nyra/hid/hid.hpp>

#include "nyra_sim/usbc_unit.hpp"

namespace nyra::sim {

class SimHidApi final : public nyra::hid::HidApi {
  public:
    /// Adds a unit; call before the library is used from other threads.
    void add(std::shared_ptr<UsbcUnit> unit);
    const std::vector<std::shared_ptr<UsbcUnit>>& units() const { return units_; }
    /// The next `count` enumerations fail, as a HID library that cannot refresh its list.
    void fail_enumerations(std::size_t count);

  protected:
    std::expected<std::vector<nyra::hid::HidDeviceInfo>, nyra::hid::HidError> do_enumerate(
        std::uint16_t vendor_id) override;
    std::expected<std::unique_ptr<nyra::hid::HidDevice>, nyra::hid::HidError> do_open_path(
        const std::string& path) override;

  private:
    std::vector<std::shared_ptr<UsbcUnit>> units_;
    std::mutex mutex_;
    std::size_t enumeration_failures_ = 0;
};

}  // namespace nyra::sim
