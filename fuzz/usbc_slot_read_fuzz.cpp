// libFuzzer target for the USB-C factory-slot read (nyra::device::usbc::factory_slot), built by
// scripts/fuzz. Input: the count the HID library returns, the slot number asked for, then the
// bytes the 0xE9 read puts into the 68-byte buffer (as many as fit). A log capture is held for
// every input so that each log line is formatted too.
//
// Besides sanitizer findings, the target aborts when a result contradicts its input: a slot
// above 3 must be refused with no exchange at all; any other read must select the slot and then
// read 0xE9 with the buffer 0xE9, 0x64, zeros; counts under 5 or beyond the report are
// DataInvalid; otherwise the standard block at offset 4 of the report (as filled, zeros after
// the reply) decides: a payload is accepted exactly when length, sentinels and the closing
// sentinel's place inside the report agree, and it must be the bytes the block frames.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "nyra/device/usbc/usbc.hpp"
#include "nyra/hid/hid.hpp"
#include "orvik_logger/logger.hpp"

namespace {

constexpr std::size_t kReportSize = 68;
constexpr std::size_t kBlock = 4;

void check(bool condition) {
    if (!condition) std::abort();
}

/// Answers the slot read with the fuzzed bytes and count; records what it was sent.
class ReplyDevice final : public nyra::hid::HidDevice {
  public:
    ReplyDevice(std::span<const std::uint8_t> reply, std::size_t count)
        : reply_(reply), count_(count) {}

    std::vector<std::vector<std::uint8_t>> writes;
    std::vector<std::uint8_t> read_buffer;
    std::size_t reads = 0;

  protected:
    std::expected<std::size_t, nyra::hid::HidError> do_write(
        std::span<const std::uint8_t> data) override {
        writes.emplace_back(data.begin(), data.end());
        return data.size();
    }
    std::expected<std::size_t, nyra::hid::HidError> do_send_feature_report(
        std::span<const std::uint8_t>) override {
        std::abort();  // a read sends no feature report
    }
    std::expected<std::size_t, nyra::hid::HidError> do_get_feature_report(
        std::span<std::uint8_t> buffer) override {
        ++reads;
        read_buffer.assign(buffer.begin(), buffer.end());
        std::copy_n(reply_.begin(), std::min(reply_.size(), buffer.size()), buffer.begin());
        return count_;
    }

  private:
    std::span<const std::uint8_t> reply_;
    std::size_t count_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nyra::device::DeviceAccessError;
    using nyra::device::UsbcError;
    if (size < 2) return 0;
    const std::size_t count = data[0];
    const std::uint8_t slot = data[1];
    const std::span<const std::uint8_t> reply(data + 2, size - 2);

    orvik_logger::ScopedCapture capture;
    ReplyDevice device(reply, count);
    const auto result = nyra::device::usbc::factory_slot(device, slot);

    if (slot > 3) {
        check(!result);
        check(result.error() ==
              DeviceAccessError::from(UsbcError{UsbcError::Kind::ValueOutOfRange, {}}));
        check(device.writes.empty() && device.reads == 0);
        return 0;
    }
    check(device.writes.size() == 1);
    check(device.writes[0] ==
          std::vector<std::uint8_t>{0xE1, 0x0A, slot, 0x00, 0x00, 0x00, 0x00, 0x00});
    check(device.reads == 1);
    std::vector<std::uint8_t> sent(kReportSize, 0);
    sent[0] = 0xE9;
    sent[1] = 0x64;
    check(device.read_buffer == sent);

    if (count < kBlock + 1 || count > kReportSize) {
        check(!result);
        check(result.error() == DeviceAccessError::of(DeviceAccessError::Kind::DataInvalid));
        return 0;
    }

    // The report as the read left it.
    std::vector<std::uint8_t> report = sent;
    std::copy_n(reply.begin(), std::min(reply.size(), report.size()), report.begin());
    const std::size_t length = report[kBlock];
    const std::size_t closing = kBlock + 2 + length;
    const bool well_formed = length > 0 && closing < kReportSize && report[kBlock + 1] == 0xFF &&
                             report[closing] == 0xFF;
    check(result.has_value() == well_formed);
    if (!result) {
        check(result.error() == DeviceAccessError::of(DeviceAccessError::Kind::DataNotFound));
        return 0;
    }
    check(result->size() == length);
    check(std::equal(result->begin(), result->end(), report.begin() + kBlock + 2));
    return 0;
}
