/*
 * Speaks the unit's command set over a DDC channel, which moves one 16-bit word per read or write.
 * Short commands go out through write_single; longer blocks go through the two multi-packet
 * functions, which frame the bytes as a length word, data words and a final word with an XOR
 * checksum. The device info, screen, serial, name and factory slot functions are built on these. A
 * unit keeps state between calls, namely its place in a transfer and the selected slot, so the
 * order of the reads and writes matters. Failures come back as DeviceAccessError, except in
 * sw_reset, which only logs them.
 */
#include "nyra/device/ddc/nyravcp.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

#include "nyra/bytes.hpp"
#include "nyra/device/ddc/protocol.hpp"
#include "nyra/device/factory_slot.hpp"
#include "nyra/device/info_decode.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra::device::ddc::nyravcp {

namespace {

namespace p = protocol;
using Kind = DeviceAccessError::Kind;

std::unexpected<DeviceAccessError> fail(Kind kind) {
    return std::unexpected(DeviceAccessError::of(kind));
}

// Folds the bytes into the checksum that the reading side builds up word by word. An empty span
// gives 0.
std::uint8_t xor_of(std::span<const std::uint8_t> bytes) {
    std::uint8_t x = 0;
    for (auto b : bytes) x ^= b;
    return x;
}

// Joins two bytes as they travel in one DDC value, the first byte in the high half: 0x12 and 0x34
// give 0x1234.
std::uint16_t word(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>((high << 8) | low);
}

// The most significant byte comes first, so 0x01020304 becomes 01 02 03 04 and goes out as the
// words 0x0102 and 0x0304.
std::array<std::uint8_t, 4> big_endian32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

void put_big_endian16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

/// Slot numbers the units do not have never reach them: a unit that ignores a selection it does
/// not know keeps the earlier one, and the transfer that follows would read or overwrite that
/// other slot.
bool known_slot(std::uint8_t slot) {
    if (slot < p::kSlotCount) return true;
    ORVIK_ERROR(kLogTarget, "No factory slot {}: the units keep slots 0 to {}", slot,
                p::kSlotCount - 1);
    return false;
}

}  // namespace

// Turns a channel error into CommunicationError; the channel's own text survives only in the log.
Result<void> write_single(DdcChannel& channel, std::uint8_t code, std::uint16_t value) {
    if (auto r = channel.write(code, value); !r) {
        ORVIK_ERROR(kLogTarget, "Writing single data packet failed: ({:#04x}, {:#06x}): {}", code,
                    value, orvik_monitor::to_string(r.error()));
        return fail(Kind::CommunicationError);
    }
    return {};
}

// Returns the data bytes without the length and checksum. Each read uses the same code, and the
// position in the sequence alone tells what a word means.
Result<std::vector<std::uint8_t>> get_vcp_api_multi_packet(DdcChannel& channel, Clock& clock,
                                                           std::uint8_t code) {
    ORVIK_TRACE(kLogTarget, "get_vcp_api_multi_packet");
    ORVIK_TRACE(kLogTarget, "opcode: {:#04x}", code);

    // The unit answers a transfer as a sequence (length word, data words, final word) and
    // counts the reads it answers, whether or not the reply reached the host. So a failed data
    // read is followed by the rest of the data reads (their words discarded) and the final
    // read, and the next transfer starts in step with the unit; the transfer fails all the
    // same, since its data is missing. A failed length read leaves the length unknown: only
    // the final read follows.
    std::optional<DeviceAccessError> failure;
    // Stays 0 when the length read fails, which skips the data loop and leads straight to the
    // final read.
    std::size_t length = 0;
    clock.sleep_for(p::kPacketPause);
    if (auto r = channel.read(code); !r) {
        const auto text = orvik_monitor::to_string(r.error());
        ORVIK_WARN(kLogTarget, "Could not fetch packet_len: {}", text);
        failure = DeviceAccessError::packet(text);
    } else {
        length = r->current;
    }
    // The length comes from the unit, so it is bounded before it decides the reservation and the
    // number of reads.
    if (length > p::kMaxTransfer) {
        auto message = fmt::format("Multi-packet read too large: length was: {}", length);
        ORVIK_ERROR(kLogTarget, "{}", message);
        return std::unexpected(DeviceAccessError::packet(std::move(message)));
    }

    std::vector<std::uint8_t> data;
    data.reserve(length);
    std::uint8_t x = 0;
    // Only whole words are read here. A length of 5 gives two rounds, and the fifth byte arrives
    // in the final word.
    for (std::size_t i = 0; i < length / 2; ++i) {
        ORVIK_TRACE(kLogTarget, "loop index: {}", i);
        clock.sleep_for(p::kPacketPause);
        auto r = channel.read(code);
        // The check has to come after the read: skipping the read as well would leave the unit
        // waiting in the middle of its sequence.
        if (failure) continue;  // a word after a lost one: read only to keep in step
        if (!r) {
            const auto text = orvik_monitor::to_string(r.error());
            ORVIK_WARN(kLogTarget, "Could not fetch vcp feature: {}", text);
            ORVIK_TRACE(kLogTarget, "display_result.is_err()");
            failure = DeviceAccessError::packet(text);
            if (const std::size_t rest = length / 2 - i - 1; rest > 0) {
                ORVIK_DEBUG(kLogTarget,
                            "Reading the {} remaining data words of {:#04x} to stay in step with "
                            "the unit",
                            rest, code);
            }
            continue;
        }
        ORVIK_TRACE(kLogTarget, "vcp packet value: {}", r->current);
        const auto high = static_cast<std::uint8_t>(r->current >> 8);
        const auto low = static_cast<std::uint8_t>(r->current);
        data.push_back(high);
        data.push_back(low);
        x ^= high ^ low;
    }
    ORVIK_TRACE(kLogTarget, "data_buffer: {}", bytes::debug_list(data));

    const bool odd = length % 2 != 0;
    clock.sleep_for(p::kPacketPause);
    auto final_read = channel.read(code);
    std::uint16_t final_word = 0;
    if (!final_read) {
        const auto text = orvik_monitor::to_string(final_read.error());
        ORVIK_WARN(kLogTarget, "Could not fetch checksum: {}", text);
        // An odd length's last byte travels in the final word: without it the data is short.
        if (odd && !failure) failure = DeviceAccessError::packet(text);
    } else {
        final_word = final_read->current;
    }
    // The high half of the final word is the last data byte when the length is odd. It must enter
    // the XOR before the expected word is built, because the checksum covers it.
    if (odd && final_read && !failure) {
        const auto last = static_cast<std::uint8_t>(final_word >> 8);
        data.push_back(last);
        x ^= last;
    }
    // For the bytes 12 34 56 the loop leaves x at 0x26, the last byte turns it into 0x70, and the
    // expected word is 0x5670. For 12 34 alone the high half is 0x26 and the low half is the seed.
    const std::uint16_t expected =
        odd ? word(static_cast<std::uint8_t>(final_word >> 8), x) : word(x, p::kChecksumSeed);
    ORVIK_TRACE(kLogTarget, "checksum (read): {}", final_word);
    ORVIK_TRACE(kLogTarget, "checksum (calculated): {}", expected);
    if ((final_read || !odd) && final_word != expected) {
        ORVIK_ERROR(kLogTarget, "Error, checksums don't match: {} vs calculated {}", final_word,
                    expected);
    }
    // A failure noted earlier is reported only now, after the closing read has been made. Data
    // gathered before it is dropped.
    if (failure) return std::unexpected(std::move(*failure));
    return data;
}

// The counterpart of get_vcp_api_multi_packet with the same framing. Unlike the read, it gives up
// at the first failed write and sends nothing more of the frame.
Result<void> set_vcp_api_multi_packet(DdcChannel& channel, Clock& clock, std::uint8_t code,
                                      std::span<const std::uint8_t> bytes) {
    ORVIK_TRACE(kLogTarget, "set_vcp_api_multi_packet");
    ORVIK_TRACE(kLogTarget, "opcode: {:#04x}", code);
    ORVIK_TRACE(kLogTarget, "data: {}", bytes::debug_list(bytes));
    const std::size_t length = bytes.size();
    // Checked before the first write, so an oversized block leaves the unit untouched, and before
    // the length is narrowed to 16 bits.
    if (length > p::kMaxTransfer) {
        auto message = fmt::format("Multi-packet write too large: length was: {}", length);
        ORVIK_ERROR(kLogTarget, "{}", message);
        return std::unexpected(DeviceAccessError::packet(std::move(message)));
    }
    const bool odd = length % 2 != 0;
    ORVIK_TRACE(kLogTarget, "data_length: {}", length);
    ORVIK_TRACE(kLogTarget, "length_is_odd: {}", odd);

    // The length word and the final word each wait for the frame pause, the data words between
    // them for the packet pause.
    clock.sleep_for(p::kWriteFramePause);
    if (auto r = write_single(channel, code, static_cast<std::uint16_t>(length)); !r) return r;
    // Starts at 1 for the length word already sent. Three bytes make three packets: length, one
    // data word and the final word, logged as 6 bytes.
    std::size_t packets = 1;
    for (std::size_t i = 0; i < length / 2; ++i) {
        ORVIK_TRACE(kLogTarget, "loop index: {}", i);
        const std::uint16_t value = word(bytes[2 * i], bytes[2 * i + 1]);
        ORVIK_TRACE(kLogTarget, "bytes: {:#06x}", value);
        clock.sleep_for(p::kPacketPause);
        if (auto r = write_single(channel, code, value); !r) return r;
        ++packets;
    }

    // Taken over all the bytes, including an odd last one that the loop did not send. An empty
    // block gives 0, and its final word holds just the seed.
    const std::uint8_t x = xor_of(bytes);
    std::uint16_t final_word = 0;
    if (!odd) {
        ORVIK_TRACE(kLogTarget, "data length is even, padding checksum");
        final_word = word(x, p::kChecksumSeed);
    } else {
        ORVIK_TRACE(kLogTarget, "data length is odd, no padding on checksum");
        // With an odd length the leftover byte takes the high half, so the checksum moves to the
        // low half, where the seed sits for an even length.
        final_word = word(bytes[length - 1], x);
    }
    ORVIK_TRACE(kLogTarget, "final_data_tx: {:#06x}", final_word);
    clock.sleep_for(p::kWriteFramePause);
    if (auto r = write_single(channel, code, final_word); !r) return r;
    ++packets;
    ORVIK_TRACE(kLogTarget, "data_sent: {}", 2 * packets);
    return {};
}

// The answered read decides the result. A value other than the expected one is logged as a warning
// and still counts as success.
Result<void> probe(DdcChannel& channel) {
    ORVIK_TRACE(kLogTarget, "probe");
    auto r = channel.read(p::kProbe);
    if (!r) {
        ORVIK_ERROR(kLogTarget, "Unable to probe device");
        return std::unexpected(DeviceAccessError::probe(orvik_monitor::to_string(r.error())));
    }
    if (r->current != p::kProbeAnswer) ORVIK_WARN(kLogTarget, "Probe failed value check.");
    return {};
}

// A failed transfer is passed on with its own error; a complete block is left to
// info::from_ddc_vcp, whose result is returned as it is.
Result<DeviceInfo> fetch_device_info(DdcChannel& channel, Clock& clock) {
    ORVIK_TRACE(kLogTarget, "fetch_device_info");
    auto block = get_vcp_api_multi_packet(channel, clock, p::kDeviceInfo);
    if (!block) return std::unexpected(std::move(block.error()));
    ORVIK_TRACE(kLogTarget, "device_info vector: {}", bytes::debug_list(*block));
    return info::from_ddc_vcp(*block);
}

void sw_reset(DdcChannel& channel) {
    ORVIK_TRACE(kLogTarget, "sw_reset");
    // The unit may leave the bus before it answers; a failed write says nothing about the reset.
    if (auto r = channel.write(p::kSoftwareReset, p::kResetValue); !r) {
        ORVIK_WARN(kLogTarget, "Writing reset packet: {}", orvik_monitor::to_string(r.error()));
    }
}

// The mode travels in the high byte and a fixed marker in the low byte. Success means that the
// write went through, not that the new mode is up; the device-level set_display looks for the unit
// again afterwards.
Result<void> set_display(DdcChannel& channel, DisplayMode mode) {
    ORVIK_TRACE(kLogTarget, "set_display");
    return write_single(channel, p::kDisplayMode,
                        word(static_cast<std::uint8_t>(mode), p::kDisplayModeMarker));
}

// Sends the screen, the serial, the product name and the product ID as separate transfers in that
// order. A failure ends the sequence, and the parts already sent are not taken back.
Result<void> set_simple_screen(DdcChannel& channel, Clock& clock, const SimpleScreen& screen,
                               std::uint32_t serial, std::uint32_t product_id,
                               std::uint32_t& current_serial) {
    ORVIK_TRACE(kLogTarget, "set_simple_screen");
    std::vector<std::uint8_t> payload;
    payload.reserve(p::kSimpleScreenSize);
    // Five values of two bytes each make an even payload of 10 bytes, so each value fills one data
    // word. A width of 1920 goes out as 07 80.
    for (std::uint16_t v : {screen.size.width, screen.size.height, screen.res.width,
                            screen.res.height, screen.refresh}) {
        put_big_endian16(payload, v);
    }
    if (auto r = set_vcp_api_multi_packet(channel, clock, p::kSimpleScreen, payload); !r) return r;

    // A serial of 0 means that none is to be set: the unit gets no serial transfer and
    // current_serial keeps its value.
    if (serial != 0) {
        ORVIK_TRACE(kLogTarget, "set_serial");
        ORVIK_TRACE(kLogTarget, "serial: {}", serial);
        // Assigned before the transfer, so the caller sees the new serial even if this write or a
        // later one fails.
        current_serial = serial;
        if (auto r = set_vcp_api_multi_packet(channel, clock, p::kSerial, big_endian32(serial)); !r)
            return r;
    }

    const std::string_view name = p::kProductNameText;
    ORVIK_TRACE(kLogTarget, "set_product_name");
    ORVIK_TRACE(kLogTarget, "name: {}", name);
    ORVIK_TRACE(kLogTarget, "name.len(): {}", name.size());
    const std::vector<std::uint8_t> name_bytes(name.begin(), name.end());
    if (auto r = set_vcp_api_multi_packet(channel, clock, p::kProductName, name_bytes); !r)
        return r;

    ORVIK_TRACE(kLogTarget, "set_product_id");
    ORVIK_TRACE(kLogTarget, "pid: {}", product_id);
    return set_vcp_api_multi_packet(channel, clock, p::kProductId, big_endian32(product_id));
}

// Reading takes two steps: the slot is selected by a write, then the block is read under a code
// that does not name the slot. Another selection in between would change what is read.
Result<std::vector<std::uint8_t>> factory_slot(DdcChannel& channel, Clock& clock,
                                               std::uint8_t slot) {
    ORVIK_TRACE(kLogTarget, "factory_slot");
    ORVIK_TRACE(kLogTarget, "slot: {}", slot);
    if (!known_slot(slot)) return fail(Kind::DataNotFound);
    if (auto r = write_single(channel, p::kSlotSelect, slot); !r) return std::unexpected(r.error());

    clock.sleep_for(p::kPacketPause);
    auto block = get_vcp_api_multi_packet(channel, clock, p::kSlotData);
    if (!block) {
        ORVIK_WARN(kLogTarget, "Could not fetch vcp feature: {}", debug(block.error()));
        // Whatever went wrong in the transfer reaches the caller as CommunicationError; the detail
        // stays in the log. A block that arrives but cannot be decoded is told apart as
        // DataInvalid.
        return fail(Kind::CommunicationError);
    }
    auto payload = factory_slot::decode_slot(*block, factory_slot::BlockVariant::FullLength);
    if (!payload) {
        ORVIK_ERROR(kLogTarget, "Error processing factory slot data: {}",
                    nyra::to_string(payload.error()));
        return fail(Kind::DataInvalid);
    }
    ORVIK_TRACE(kLogTarget, "factory data: {}", bytes::debug_list(*payload));
    return std::vector<std::uint8_t>(payload->begin(), payload->end());
}

// Runs select, transfer and save in that order. The size and the slot number are checked first, so
// a bad argument causes no write at all.
Result<void> set_factory_slot(DdcChannel& channel, Clock& clock, std::uint8_t slot,
                              std::span<const std::uint8_t> payload) {
    ORVIK_TRACE(kLogTarget, "set_factory_slot");
    ORVIK_TRACE(kLogTarget, "slot: {}", slot);
    ORVIK_TRACE(kLogTarget, "slot as u16: {}", std::uint16_t{slot});
    ORVIK_TRACE(kLogTarget, "data: {}", bytes::debug_list(payload));
    ORVIK_TRACE(kLogTarget, "data length: {}", payload.size());
    if (payload.size() > factory_slot::kMaxPayload) {
        ORVIK_ERROR(kLogTarget, "Data too large for factory slot: {} > {}", payload.size(),
                    factory_slot::kMaxPayload);
        return fail(Kind::DataTooLarge);
    }
    if (!known_slot(slot)) return fail(Kind::DataNotFound);
    if (auto r = write_single(channel, p::kSlotSelect, slot); !r) return r;

    // The payload is wrapped in the same block variant that factory_slot decodes; the two have to
    // stay alike for a slot to read back.
    auto block = factory_slot::encode_slot(payload, factory_slot::BlockVariant::FullLength);
    if (!block) return std::unexpected(block.error());
    ORVIK_TRACE(kLogTarget, "buffer: {}", bytes::debug_list(*block));
    ORVIK_TRACE(kLogTarget, "buffer length: {}", block->size());
    if (auto r = set_vcp_api_multi_packet(channel, clock, p::kSlotData, *block); !r) return r;

    ORVIK_TRACE(kLogTarget, "Attempting to save factory slot cache for slot {}", slot);
    // The save command carries a fixed value and no slot number, so it depends on the selection
    // made above. A transfer that failed has already returned and is not followed by a save.
    if (auto r = write_single(channel, p::kSlotSave, p::kSlotSaveValue); !r) return r;
    // Holds the caller back after the save, so that a command sent right after this function
    // returns does not follow it without a gap.
    clock.sleep_for(p::kSlotSavePause);
    return {};
}

}  // namespace nyra::device::ddc::nyravcp
