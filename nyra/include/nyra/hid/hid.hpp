#pragma once
// HID access for USB-C units: enumeration by vendor ID, opening by path, output reports and
// feature reports. One interface: hidapi (hidraw backend) implements it for real units, the
// emulated bench (nyra-sim) for emulated ones, and tests use an in-memory fake
// (test-support/include/nyra_test_support/fake_hid.hpp).
//
// Byte contracts (the same for every implementation):
// - Every report buffer starts with its report ID; the ID counts in every size and count.
// - get_feature_report: the caller puts the report ID in buffer[0]; on return buffer holds the
//   report (ID first) and the result is the number of bytes the report filled, report-ID byte
//   included. With hidapi's hidraw backend that is what hid_get_feature_report returns on Linux:
//   the kernel's HIDIOCGFEATURE count, which includes the report-ID byte, and on Windows the
//   bytes the HID class driver returned, the ID among them (hidapi adds one only for devices
//   without numbered reports, which units are not). Readers therefore take a report's content
//   to the end of the report, never "count - 1".
// - An empty buffer is refused with ZeroLength before anything reaches the device.
// - A feature report the device accepted only partly is a PartialSend error with both counts.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace nyra::hid {

/// Failure of a HID operation.
struct HidError {
    enum class Kind {
        Library,      // the HID library failed; `message` is its own text
        ZeroLength,   // an empty buffer was refused before reaching the device
        PartialSend,  // a feature report went out only partly: `sent` of `total` bytes
    };
    Kind kind = Kind::Library;
    std::string message;
    std::size_t sent = 0;
    std::size_t total = 0;

    static HidError library(std::string message) {
        return {Kind::Library, std::move(message), 0, 0};
    }

    friend bool operator==(const HidError&, const HidError&) = default;
};

/// Display text: the library's message, or a sentence for the other kinds.
std::string to_string(const HidError& e);
/// Variant name with payload ("PartialSend { sent: 10, total: 68 }").
std::string debug(const HidError& e);

/// One HID device (one top-level collection) as enumeration reports it. Texts are UTF-8.
struct HidDeviceInfo {
    std::string path;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string serial_number;
    std::uint16_t release_number = 0;
    std::string manufacturer_string;
    std::string product_string;
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    int interface_number = -1;

    friend bool operator==(const HidDeviceInfo&, const HidDeviceInfo&) = default;
};

/// Keeps the first entry of every path, in order (hidraw lists one entry per top-level
/// collection, all with the device's path).
std::vector<HidDeviceInfo> dedup_by_path(std::vector<HidDeviceInfo> devices);

/// An open device. Used by one thread at a time; its exchanges take no process-wide lock.
/// Every call blocks until the library returns; nothing is retried.
class HidDevice {
  public:
    virtual ~HidDevice() = default;

    /// Writes an output report (data[0] = report ID). Returns the bytes written.
    std::expected<std::size_t, HidError> write(std::span<const std::uint8_t> data);
    /// Sends a feature report (data[0] = report ID). Success means every byte went out.
    std::expected<std::size_t, HidError> send_feature_report(std::span<const std::uint8_t> data);
    /// Reads a feature report into `buffer` (buffer[0] = report ID on entry). Returns the count
    /// described at the top of this file.
    std::expected<std::size_t, HidError> get_feature_report(std::span<std::uint8_t> buffer);

  protected:
    HidDevice() = default;
    virtual std::expected<std::size_t, HidError> do_write(std::span<const std::uint8_t> data) = 0;
    virtual std::expected<std::size_t, HidError> do_send_feature_report(
        std::span<const std::uint8_t> data) = 0;
    virtual std::expected<std::size_t, HidError> do_get_feature_report(
        std::span<std::uint8_t> buffer) = 0;
};

/// The HID library context. enumerate and open_path take its lock, so they may be called from
/// any thread.
class HidApi {
  public:
    virtual ~HidApi() = default;

    /// Devices with `vendor_id`, one entry per device path, in the library's order.
    std::expected<std::vector<HidDeviceInfo>, HidError> enumerate(std::uint16_t vendor_id);
    /// Opens the device at `path` (as enumeration reported it).
    std::expected<std::unique_ptr<HidDevice>, HidError> open_path(const std::string& path);

  protected:
    HidApi() = default;
    virtual std::expected<std::vector<HidDeviceInfo>, HidError> do_enumerate(
        std::uint16_t vendor_id) = 0;
    virtual std::expected<std::unique_ptr<HidDevice>, HidError> do_open_path(
        const std::string& path) = 0;

  private:
    std::mutex mutex_;
};

/// The process-wide hidapi (hidraw) context: the first call initialises the library and makes
/// the context, every later call hands out the same one, so every enumeration and every open in
/// the process goes through one lock. Never torn down while the process runs. Fails (and is
/// tried again on the next call) when the library cannot be initialised. Thread-safe.
std::expected<std::shared_ptr<HidApi>, HidError> make_hidapi();

}  // namespace nyra::hid
