#pragma once
// In-memory HID devices for tests: what was written and sent is recorded, feature-report replies
// are scripted, and any operation can be made to fail.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nyra/hid/hid.hpp"

namespace nyra::hid {

/// The state of one fake device, shared by every handle opened on its path. Thread-safe.
class FakeHidDeviceState {
  public:
    enum class Op { Write, SendFeature, GetFeature };

    /// Reply to get_feature_report for report `report_id` (reply[0] is normally that ID).
    void set_feature_reply(std::uint8_t report_id, std::vector<std::uint8_t> reply);
    /// Makes the next `op` fail with a library error carrying `message`.
    void fail_next(Op op, std::string message);
    /// Makes every later feature-report send accept only its first `count` bytes.
    void accept_feature_bytes(std::size_t count);

    std::vector<std::vector<std::uint8_t>> writes() const;
    std::vector<std::vector<std::uint8_t>> feature_reports_sent() const;
    /// Number of calls that reached the device (failed ones included).
    std::size_t calls() const;

  private:
    friend class FakeHidApi;
    friend class FakeHidDevice;

    mutable std::mutex mutex_;
    std::map<std::uint8_t, std::vector<std::uint8_t>> replies_;
    std::map<Op, std::string> failures_;
    std::optional<std::size_t> accept_feature_bytes_;
    std::vector<std::vector<std::uint8_t>> writes_;
    std::vector<std::vector<std::uint8_t>> feature_sent_;
    std::size_t calls_ = 0;
};

/// A HID library holding fake devices.
class FakeHidApi final : public HidApi {
  public:
    /// Adds an enumeration entry. Entries with the same path share one device state (as the
    /// collections of one hidraw node do); the state is returned.
    std::shared_ptr<FakeHidDeviceState> add(HidDeviceInfo info);
    /// Removes every entry of `path`; open handles keep working on their state.
    void remove(const std::string& path);
    /// Makes the next enumerate or open fail with a library error carrying `message`.
    void fail_next_enumerate(std::string message);
    void fail_next_open(std::string message);

  protected:
    std::expected<std::vector<HidDeviceInfo>, HidError> do_enumerate(
        std::uint16_t vendor_id) override;
    std::expected<std::unique_ptr<HidDevice>, HidError> do_open_path(
        const std::string& path) override;

  private:
    std::mutex mutex_;
    std::vector<HidDeviceInfo> entries_;
    std::map<std::string, std::shared_ptr<FakeHidDeviceState>> states_;
    std::optional<std::string> enumerate_failure_;
    std::optional<std::string> open_failure_;
};

}  // namespace nyra::hid
