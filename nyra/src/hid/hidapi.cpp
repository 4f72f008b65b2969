// hidapi behind the HID interface: its hidraw backend on Linux, its Windows backend (the HID
// class driver through hid.dll and the device-interface list of cfgmgr32) on Windows.

#include <hidapi.h>

#include <memory>
#include <mutex>

#include <orvik_core/utf8.hpp>

#include "nyra/hid/hid.hpp"

namespace nyra::hid {

namespace {

/// hidapi hands out wide strings (UTF-32 on Linux, UTF-16 on Windows); the rest of the system
/// speaks UTF-8.
std::string to_utf8(const wchar_t* text) {
    if (text == nullptr) return {};
    return orvik_core::utf8_from_wide(text);
}

/// The library's message for the last failure on `device` (null: of enumerate/open).
HidError library_error(hid_device* device, const char* fallback) {
    const wchar_t* text = hid_error(device);
    std::string message = to_utf8(text);
    if (message.empty() || message == "Success") message = fallback;
    return HidError::library(std::move(message));
}

class HidapiDevice final : public HidDevice {
  public:
    explicit HidapiDevice(hid_device* device) : device_(device) {}
    ~HidapiDevice() override { hid_close(device_); }

  protected:
    std::expected<std::size_t, HidError> do_write(std::span<const std::uint8_t> data) override {
        const int n = hid_write(device_, data.data(), data.size());
        if (n < 0) return std::unexpected(library_error(device_, "hid_write failed"));
        return static_cast<std::size_t>(n);
    }

    std::expected<std::size_t, HidError> do_send_feature_report(
        std::span<const std::uint8_t> data) override {
        const int n = hid_send_feature_report(device_, data.data(), data.size());
        if (n < 0) return std::unexpected(library_error(device_, "hid_send_feature_report failed"));
        return static_cast<std::size_t>(n);
    }

    std::expected<std::size_t, HidError> do_get_feature_report(
        std::span<std::uint8_t> buffer) override {
        // On hidraw this is the HIDIOCGFEATURE count, report-ID byte included (see hid.hpp).
        const int n = hid_get_feature_report(device_, buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(library_error(device_, "hid_get_feature_report failed"));
        return static_cast<std::size_t>(n);
    }

  private:
    hid_device* device_;
};

class Hidapi final : public HidApi {
  protected:
    std::expected<std::vector<HidDeviceInfo>, HidError> do_enumerate(
        std::uint16_t vendor_id) override {
        hid_device_info* list = hid_enumerate(vendor_id, 0);
        // An empty list is also what hidapi returns on failure; only its error text tells.
        if (list == nullptr) {
            const std::string message = to_utf8(hid_error(nullptr));
            if (!message.empty() && message != "Success" &&
                message.find("No HID devices") == std::string::npos)
                return std::unexpected(HidError::library(message));
            return std::vector<HidDeviceInfo>{};
        }
        std::vector<HidDeviceInfo> out;
        for (const hid_device_info* d = list; d != nullptr; d = d->next) {
            out.push_back(HidDeviceInfo{
                d->path ? d->path : "",
                d->vendor_id,
                d->product_id,
                to_utf8(d->serial_number),
                d->release_number,
                to_utf8(d->manufacturer_string),
                to_utf8(d->product_string),
                d->usage_page,
                d->usage,
                d->interface_number,
            });
        }
        hid_free_enumeration(list);
        return out;
    }

    std::expected<std::unique_ptr<HidDevice>, HidError> do_open_path(
        const std::string& path) override {
        hid_device* device = hid_open_path(path.c_str());
        if (device == nullptr)
            return std::unexpected(library_error(nullptr, "hid_open_path failed"));
        return std::make_unique<HidapiDevice>(device);
    }
};

}  // namespace

std::expected<std::shared_ptr<HidApi>, HidError> make_hidapi() {
    // hid_init is not thread-safe and must run once before any other call. The context is never
    // destroyed (no hid_exit, no destructor run at exit while another thread may still use it).
    static std::mutex init_mutex;
    static std::shared_ptr<HidApi>* context = nullptr;
    std::lock_guard lock(init_mutex);
    if (context == nullptr) {
        if (hid_init() != 0) return std::unexpected(library_error(nullptr, "hid_init failed"));
        context = new std::shared_ptr<HidApi>(std::make_shared<Hidapi>());
    }
    return *context;
}

}  // namespace nyra::hid
