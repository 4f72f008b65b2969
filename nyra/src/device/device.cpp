/*
 * Presents a DDC unit and a USB-C unit as one device. NyraDevice holds one of the two in a
 * variant, and its methods visit that variant and forward to the transport's own code with the
 * channel or handle, clock and candidate of the held device. open() chooses the transport from the
 * candidate. reset() and set_display() consume the device and return a newly wrapped one, so the
 * caller must carry on with the returned value. find_again() runs a caller's reopen attempt under
 * a wait policy, and not_back() and is_not_back() build and recognise the error for a unit that
 * did not return.
 */
#include "nyra/device/device.hpp"

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>

#include "nyra/device/ddc/firmware_update.hpp"
#include "nyra/device/ddc/nyravcp.hpp"
#include "nyra/device/usbc/firmware_update.hpp"
#include "nyra/device/usbc/usbc.hpp"

namespace nyra::device {

namespace {

// Gives 0 for a USB-C candidate, which has no DDC serials. The DdcDevice constructor calls this on
// its member candidate_, because the parameter is already moved from by then; candidate_ must
// therefore stay declared before the two serial fields.
std::uint32_t primary_serial(const DeviceCandidate& candidate) {
    const auto* ddc = std::get_if<DdcCandidate>(&candidate.transport);
    return ddc != nullptr ? ddc->primary_serial : 0;
}

// Merges several lambdas into one visitor by inheriting the call operator of each. std::visit then
// picks by the held type, and a transport without a matching lambda fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduces the bases from the lambdas in Overloaded{...}, whose types cannot be spelled out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string_view debug(Transport t) {
    return t == Transport::Ddc ? "Ddc" : "Usbc";
}

std::string describe(const DeviceCandidate& candidate) {
    if (const auto* ddc = std::get_if<DdcCandidate>(&candidate.transport)) {
        // Equal serials print once: 10000 and 10000 give "DDC serial 10000", while 10000 and 7
        // give "DDC serials 10000 || 7".
        if (ddc->primary_serial == ddc->secondary_serial)
            return fmt::format("DDC serial {}", ddc->primary_serial);
        return fmt::format("DDC serials {} || {}", ddc->primary_serial, ddc->secondary_serial);
    }
    // std::get throws if the variant holds another type, so a third transport would need its own
    // branch before this line.
    const auto& hid = std::get<UsbcCandidate>(candidate.transport).hid;
    if (hid.serial_number.empty()) return fmt::format("USB-C {}", hid.path);
    return fmt::format("USB-C {} (serial {})", hid.path, hid.serial_number);
}

// ---- The transports' devices -------------------------------------------------------------------

DdcDevice::DdcDevice(DeviceHost host, DeviceCandidate candidate, orvik_monitor::HostMonitor monitor,
                     DeviceInfo info)
    : host_(std::move(host)),
      candidate_(std::move(candidate)),
      monitor_(std::move(monitor)),
      info_(info),
      current_serial_(primary_serial(candidate_)),
      serial_at_open_(primary_serial(candidate_)) {}

std::expected<void, DeviceAccessError> DdcDevice::set_simple_screen(const SimpleScreen& screen,
                                                                    std::uint32_t serial,
                                                                    std::uint32_t product_id) {
    return ddc::nyravcp::set_simple_screen(channel(), *host_.clock, screen, serial, product_id,
                                           current_serial_);
}

UsbcDevice::UsbcDevice(DeviceHost host, DeviceCandidate candidate,
                       std::unique_ptr<nyra::hid::HidDevice> handle, DeviceInfo info)
    : host_(std::move(host)),
      candidate_(std::move(candidate)),
      handle_(std::move(handle)),
      info_(info) {}

// ---- Any unit ----------------------------------------------------------------------------------

const DeviceInfo& NyraDevice::device_info() const {
    // The explicit reference return type matters: with plain auto deduction the lambda would
    // return a copy, and the method would hand out a dangling reference.
    return std::visit([](const auto& d) -> const DeviceInfo& { return d.device_info(); }, device_);
}

const DeviceCandidate& NyraDevice::candidate() const {
    return std::visit([](const auto& d) -> const DeviceCandidate& { return d.candidate(); },
                      device_);
}

const DeviceHost& NyraDevice::host() const {
    return std::visit([](const auto& d) -> const DeviceHost& { return d.host(); }, device_);
}

// Answers from the DeviceInfo the device already holds, without asking the unit again.
std::expected<FirmwareVersion, DeviceAccessError> NyraDevice::firmware_version() const {
    ORVIK_TRACE(kDeviceLogTarget, "firmware_version");
    const DeviceInfo& info = device_info();
    if (info.unit_type != UnitType::Usbc) {
        ORVIK_TRACE(kDeviceLogTarget, "active image: {}", label(info.active_image));
        // Logs 1 for Image2 alone; the boot loader, Image1 and an invalid image all show as 0.
        ORVIK_TRACE(kDeviceLogTarget, "fw_select: {}",
                    info.active_image == ActiveImage::Image2 ? 1 : 0);
    }
    if (auto running = running_firmware(info)) return *running;
    // The boot loader (or an image the unit cannot name) runs no firmware version.
    return std::unexpected(DeviceAccessError::of(DeviceAccessError::Kind::CommunicationError));
}

// The slot number is passed on as given. Only the DDC call takes the host's clock as well.
std::expected<std::vector<std::uint8_t>, DeviceAccessError> NyraDevice::factory_slot(
    std::uint8_t slot) {
    return std::visit(Overloaded{
                          [slot](DdcDevice& d) {
                              return ddc::nyravcp::factory_slot(d.channel(), *d.host().clock, slot);
                          },
                          [slot](UsbcDevice& d) { return usbc::factory_slot(d.handle(), slot); },
                      },
                      device_);
}

std::expected<void, DeviceAccessError> NyraDevice::set_factory_slot(
    std::uint8_t slot, std::span<const std::uint8_t> data) {
    return std::visit(
        Overloaded{
            [&](DdcDevice& d) {
                return ddc::nyravcp::set_factory_slot(d.channel(), *d.host().clock, slot, data);
            },
            [&](UsbcDevice& d) { return usbc::set_factory_slot(d.handle(), slot, data); },
        },
        device_);
}

// The USB-C branch hands over just the low 16 bits of product_id, so 0x12345 would go out as
// 0x2345; the DDC branch passes all 32.
std::expected<void, DeviceAccessError> NyraDevice::set_simple_screen(const SimpleScreen& screen,
                                                                     std::uint32_t serial,
                                                                     std::uint32_t product_id) {
    return std::visit(
        Overloaded{
            [&](DdcDevice& d) { return d.set_simple_screen(screen, serial, product_id); },
            [&](UsbcDevice& d) {
                // The EDID carries a 16-bit product code.
                return usbc::write_edid(d.handle(), screen, serial,
                                        static_cast<std::uint16_t>(product_id));
            },
        },
        device_);
}

// Progress goes to the callback stored in the candidate, so it is chosen when the candidate is
// made and not per call.
std::expected<void, DeviceAccessError> NyraDevice::firmware_update(
    const std::filesystem::path& file) {
    return std::visit(Overloaded{
                          [&](DdcDevice& d) {
                              return ddc::firmware_update(d.channel(), *d.host().clock,
                                                          d.device_info(), file,
                                                          d.candidate().progress);
                          },
                          [&](UsbcDevice& d) {
                              return usbc::write_fw(d.handle(), d.device_info(), file,
                                                    d.candidate().progress, *d.host().clock);
                          },
                      },
                      device_);
}

// Takes the device by value and moves it into the transport's reset. On failure the caller gets
// only the error and no longer has a device to use.
std::expected<NyraDevice, DeviceAccessError> reset(NyraDevice device) {
    return std::visit(
        [](auto&& d) -> std::expected<NyraDevice, DeviceAccessError> {
            using D = std::decay_t<decltype(d)>;
            // The two resets return different types, so the choice sits in a lambda with if
            // constexpr: only the branch for the held type is compiled, and back takes that
            // branch's result type.
            auto back = [&d] {
                if constexpr (std::is_same_v<D, DdcDevice>)
                    return sw_reset(std::move(d));
                else
                    return reset(std::move(d));
            }();
            if (!back) return std::unexpected(std::move(back.error()));
            return NyraDevice(std::move(*back));
        },
        std::move(device.device_));
}

std::expected<NyraDevice, DeviceAccessError> set_display(NyraDevice device, DisplayMode mode) {
    return std::visit(
        [mode](auto&& d) -> std::expected<NyraDevice, DeviceAccessError> {
            // The concrete type of d selects the transport's overload. d is a named reference, so
            // it needs std::move even though the variant was passed as an rvalue.
            auto back = set_display(std::move(d), mode);
            if (!back) return std::unexpected(std::move(back.error()));
            return NyraDevice(std::move(*back));
        },
        std::move(device.device_));
}

// The candidate is moved into the transport's open call on either path, so a caller who wants to
// retry must keep a copy.
std::expected<NyraDevice, OpenError> open(const DeviceHost& host, DeviceCandidate candidate) {
    if (candidate.is_usbc()) {
        auto device = open_usbc(host, std::move(candidate));
        if (!device) return std::unexpected(std::move(device.error()));
        return NyraDevice(std::move(*device));
    }
    auto device = open_ddc(host, std::move(candidate));
    if (!device) return std::unexpected(std::move(device.error()));
    return NyraDevice(std::move(*device));
}

// ---- Finding a unit again ----------------------------------------------------------------------

DeviceAccessError not_back(WaitFor what) {
    const std::string_view text =
        what == WaitFor::Restart ? kNotBackAfterReset : kNotBackAfterDisplayChange;
    return DeviceAccessError{DeviceAccessError::Kind::CommunicationError, std::string(text), {}};
}

// Compares the text as well as the kind, because CommunicationError also covers other failures,
// such as firmware_version() finding no running firmware. Both functions use the same constants,
// which keeps them in step.
bool is_not_back(const DeviceAccessError& error) {
    return error.kind == DeviceAccessError::Kind::CommunicationError &&
           (error.text == kNotBackAfterReset || error.text == kNotBackAfterDisplayChange);
}

// Waits first_wait, then makes up to policy.attempts tries with retry_wait between them. With
// waits of 2 s and 1 s and three attempts, tries start after 2, 3 and 4 s, plus the time the
// earlier tries took. With zero attempts it still waits once, then fails with an empty error list.
std::expected<void, FindAgainFailure> find_again(
    orvik_core::Clock& clock, const FindAgainPolicy& policy, std::string_view log_target,
    const std::function<std::expected<void, DeviceAccessError>(int attempt)>& attempt,
    const WaitProgress& waits, WaitFor what) {
    FindAgainFailure failure;
    WaitReporter wait(clock, waits, what);
    wait.sleep_for(policy.first_wait);
    for (int i = 0; i < policy.attempts; ++i) {
        // Waiting before a retry, not after a failure, avoids a pointless pause after the last
        // try.
        if (i > 0) wait.sleep_for(policy.retry_wait);
        auto opened = attempt(i);
        // An attempt takes time of its own (a DDC open reads the unit's identity).
        wait.tick();
        if (opened) return {};
        ORVIK_WARN(log_target, "Try {}: Timeout waiting for device reset: {}", i,
                   to_string(opened.error()));
        // The error is moved only after it was logged; errors[i] belongs to attempt i.
        failure.errors.push_back(std::move(opened.error()));
    }
    return std::unexpected(std::move(failure));
}

}  // namespace nyra::device
