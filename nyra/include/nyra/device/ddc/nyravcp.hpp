#pragma once
// The host side of the DDC units' vendor protocol (codes and framing in protocol.hpp): single
// writes, multi-packet reads and writes, and the operations built on them. Log target
// "nyra::device::ddc::nyravcp"; step-by-step detail is logged at trace level.
//
// Every call blocks the calling thread for its exchanges and its pauses, which all go through
// `clock` (a 56-byte information read takes 30 · 25 ms). A call needs exclusive use of
// `channel` for its whole duration: the unit keeps its own place in a transfer, so two
// transfers on one unit must never interleave. Not thread-safe per channel.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include <orvik_core/clock.hpp>
#include <orvik_monitor/ddc.hpp>

#include "nyra/device/error.hpp"
#include "nyra/device/info.hpp"
#include "nyra/device/simple_screen.hpp"

namespace nyra::device::ddc::nyravcp {

inline constexpr std::string_view kLogTarget = "nyra::device::ddc::nyravcp";

using orvik_core::Clock;
using orvik_monitor::DdcChannel;

template <class T>
using Result = std::expected<T, DeviceAccessError>;

/// One Set VCP Feature of `value` on `code`, without a pause. A failed write is logged with the
/// code, the value and the DDC error, and gives CommunicationError.
Result<void> write_single(DdcChannel& channel, std::uint8_t code, std::uint16_t value);

/// Reads a byte string by multi-packet transfer on `code`: 25 ms before each read. A length of
/// 512 or more gives PacketError after that one read. A failed data read gives PacketError
/// with the read's error as text once the remaining data words (discarded) and the final word
/// have been read, each after its 25 ms, so that the unit, which counts the reads it answers,
/// is in step for the next transfer. A failed length read gives PacketError after the final
/// read alone (the length being unknown). A failed final read gives PacketError when the length is
/// odd (the last byte travels in it) and is only logged when it is even. A checksum that does not
/// match is logged and the data returned.
Result<std::vector<std::uint8_t>> get_vcp_api_multi_packet(DdcChannel& channel, Clock& clock,
                                                           std::uint8_t code);

/// Writes `bytes` (at most 511) by multi-packet transfer on `code`: 50 ms before the length
/// word, 25 ms before each data word, 50 ms before the final word. 512 bytes or more give
/// PacketError before any exchange; the first failed write ends the transfer with
/// CommunicationError.
Result<void> set_vcp_api_multi_packet(DdcChannel& channel, Clock& clock, std::uint8_t code,
                                      std::span<const std::uint8_t> bytes);

/// Reads the probe code at once. A failed read gives ProbeError with the DDC error's text; an
/// answer other than 0x0511 is only warned about.
Result<void> probe(DdcChannel& channel);

/// Reads and decodes the unit's 56-byte information block. A failed read is returned as it is;
/// a block of another length gives DataInvalid.
Result<DeviceInfo> fetch_device_info(DdcChannel& channel, Clock& clock);

/// Asks the unit to reset (one write, no pause). The unit may drop off the bus before it
/// answers, so a failed write is only warned about; this never fails. Finding the unit again is
/// the caller's.
void sw_reset(DdcChannel& channel);

/// Switches the unit's display mode (value mode · 256 + 0x64). Finding the unit again is the
/// caller's; a failed write gives CommunicationError.
Result<void> set_display(DdcChannel& channel, DisplayMode mode);

/// Writes the screen (0xE4), the serial (0xEB, unless `serial` is 0), the name "Nyra Display"
/// (0xEF) and the product ID (0xF0), stopping at the first failure. A serial other than 0 is
/// stored in `current_serial` before it is written (the caller's record of the unit's serial);
/// a serial of 0 leaves both the unit and `current_serial` as they are.
Result<void> set_simple_screen(DdcChannel& channel, Clock& clock, const SimpleScreen& screen,
                               std::uint32_t serial, std::uint32_t product_id,
                               std::uint32_t& current_serial);

/// The payload held in factory slot `slot` (0 to 3): selects the slot, waits 25 ms, reads the
/// slot block. A slot number of 4 or more gives DataNotFound without any exchange; a failed
/// selection is returned, a failed read gives CommunicationError and a block that does not
/// decode gives DataInvalid (an empty payload reads back as DataInvalid).
Result<std::vector<std::uint8_t>> factory_slot(DdcChannel& channel, Clock& clock,
                                               std::uint8_t slot);

/// Writes `payload` (at most 61 bytes) into factory slot `slot` (0 to 3): selects the slot,
/// writes the slot block into the unit's cache, saves it and waits 400 ms. A longer payload
/// gives DataTooLarge and a slot number of 4 or more DataNotFound, both without any exchange;
/// the first failed step is returned.
Result<void> set_factory_slot(DdcChannel& channel, Clock& clock, std::uint8_t slot,
                              std::span<const std::uint8_t> payload);

}  // namespace nyra::device::ddc::nyravcp
