// libFuzzer target for the DDC multi-packet read (nyra::device::ddc::nyravcp::
// get_vcp_api_multi_packet), built by scripts/fuzz. The input scripts the unit's answers to the
// reads of one transfer, three bytes per read: a flags byte (bit 0 set: the read fails) and the
// 16-bit current value, high byte first. The first answer is the length word, then the data
// words, then the final word; reads past the end of the script fail. Paced by a virtual clock.
// A log capture is held for every input so that each log line is formatted too.
//
// Besides sanitizer findings, the target aborts when a result contradicts its input: the reads
// the transfer makes (one for a length of 512 or more, otherwise the length, all L / 2 data
// words even after a failed one, and always the final word), 25 ms before each, no writes;
// success exactly when the length and every data word were read and, for an odd length, the
// final word too; the bytes returned are the data words' bytes (high first) plus, for an odd
// length, the final word's high byte; a checksum mismatch is logged exactly when the final word
// differs from the one the bytes call for.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nyra/device/ddc/nyravcp.hpp"
#include "orvik_core/clock.hpp"
#include "orvik_logger/logger.hpp"

namespace {

constexpr std::uint8_t kCode = 0xE1;
constexpr std::size_t kRecord = 3;
constexpr std::size_t kMaxTransfer = 511;

void check(bool condition) {
    if (!condition) std::abort();
}

/// One scripted answer: the value, or none for a failed read.
std::optional<std::uint16_t> answer(std::span<const std::uint8_t> script, std::size_t index) {
    if ((index + 1) * kRecord > script.size()) return std::nullopt;
    const auto record = script.subspan(index * kRecord, kRecord);
    if (record[0] & 0x01) return std::nullopt;
    return static_cast<std::uint16_t>((record[1] << 8) | record[2]);
}

/// Answers reads from the script; counts them and any write.
class ScriptedUnit final : public orvik_monitor::DdcChannel {
  public:
    explicit ScriptedUnit(std::span<const std::uint8_t> script) : script_(script) {}

    std::size_t reads = 0;
    std::size_t writes = 0;
    bool other_code = false;

  protected:
    std::expected<orvik_monitor::VcpValue, orvik_monitor::DdcError> get_vcp(
        std::uint8_t code) override {
        if (code != kCode) other_code = true;
        const auto value = answer(script_, reads++);
        if (!value) {
            return std::unexpected(orvik_monitor::DdcError{orvik_monitor::DdcError::Kind::Io, 5,
                                                           code, "scripted failure"});
        }
        return orvik_monitor::VcpValue{0, 0xFFFF, *value};
    }
    std::expected<void, orvik_monitor::DdcError> set_vcp(std::uint8_t, std::uint16_t) override {
        ++writes;
        return {};
    }
    std::expected<std::string, orvik_monitor::DdcError> capabilities_string() override {
        return std::unexpected(orvik_monitor::DdcError{});
    }

  private:
    std::span<const std::uint8_t> script_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace std::chrono_literals;
    const std::span<const std::uint8_t> script(data, size);

    orvik_logger::ScopedCapture capture;
    orvik_core::VirtualClock clock;
    ScriptedUnit unit(script);
    const auto result = nyra::device::ddc::nyravcp::get_vcp_api_multi_packet(unit, clock, kCode);

    check(unit.writes == 0 && !unit.other_code);
    check(clock.total_slept() == unit.reads * std::chrono::nanoseconds(25ms));

    const auto length_word = answer(script, 0);
    const std::size_t length = length_word.value_or(0);
    if (length > kMaxTransfer) {
        check(unit.reads == 1);
        check(!result);
        check(result.error().kind == nyra::device::DeviceAccessError::Kind::PacketError);
        check(result.error().text ==
              "Multi-packet read too large: length was: " + std::to_string(length));
        return 0;
    }

    // Every data word is read, also after a failed one (the transfer stays in step with the
    // unit); the bytes count only while none has failed.
    std::vector<std::uint8_t> bytes;
    std::uint8_t x = 0;
    bool data_complete = true;
    const std::size_t data_reads = length / 2;
    for (std::size_t i = 0; i < data_reads; ++i) {
        const auto word = answer(script, 1 + i);
        if (!word) data_complete = false;
        if (!data_complete) continue;
        bytes.push_back(static_cast<std::uint8_t>(*word >> 8));
        bytes.push_back(static_cast<std::uint8_t>(*word));
        x ^= static_cast<std::uint8_t>(*word >> 8) ^ static_cast<std::uint8_t>(*word);
    }
    check(unit.reads == 1 + data_reads + 1);

    const auto final_word = answer(script, 1 + data_reads);
    const bool odd = length % 2 != 0;
    const bool succeeds = length_word && data_complete && (!odd || final_word);
    check(result.has_value() == succeeds);
    if (!succeeds) {
        check(result.error().kind == nyra::device::DeviceAccessError::Kind::PacketError);
        return 0;
    }

    std::uint16_t expected = static_cast<std::uint16_t>((x << 8) | 0x6A);
    if (odd) {
        const auto last = static_cast<std::uint8_t>(*final_word >> 8);
        bytes.push_back(last);
        x ^= last;
        expected = static_cast<std::uint16_t>((last << 8) | x);
    }
    check(*result == bytes);
    check(result->size() == length);
    const bool mismatch = final_word.value_or(0) != expected;
    check(capture.contains_text("checksums don't match") == mismatch);
    return 0;
}
