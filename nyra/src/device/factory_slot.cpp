/*
 * Names the factory slots and converts between a payload and its framed block: a length byte, an
 * opening sentinel, the payload and a closing sentinel. encode_slot() and decode_slot() must be
 * given the same BlockVariant, since it decides whether the length byte counts the framing too.
 * Payloads of one byte up to kMaxPayload survive the round trip.
 */
#include "nyra/device/factory_slot.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "nyra/bytes.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra::device {

namespace {
struct SlotName {
    FactorySlot slot;
    std::string_view name;
};
// Both lookups below search this table, so a slot left out of it prints as "Unknown" and cannot be
// obtained from its number.
constexpr std::array<SlotName, 4> kSlotNames{{
    {FactorySlot::Birth, "Birth"},
    {FactorySlot::FactoryTestStatus, "FactoryTestStatus"},
    {FactorySlot::Unused2, "Unused2"},
    {FactorySlot::Receipt, "Receipt"},
}};
}  // namespace

std::string_view debug(FactorySlot slot) {
    const auto it = std::ranges::find(kSlotNames, slot, &SlotName::slot);
    return it == kSlotNames.end() ? "Unknown" : it->name;
}

std::string to_string(FactorySlot slot) {
    return fmt::format("{} ({})", debug(slot), static_cast<unsigned>(slot));
}

// The number is cast first and then searched for, so one that matches no listed slot yields
// nullopt.
std::optional<FactorySlot> factory_slot_from_number(std::uint8_t number) {
    const auto it =
        std::ranges::find(kSlotNames, static_cast<FactorySlot>(number), &SlotName::slot);
    if (it == kSlotNames.end()) return std::nullopt;
    return it->slot;
}

}  // namespace nyra::device

namespace nyra::device::factory_slot {

namespace {
std::unexpected<IoError> invalid(std::string_view message) {
    return std::unexpected(IoError::invalid_data(std::string(message)));
}
}  // namespace

// The result is a view into data, not a copy, so the caller must keep that buffer alive while
// using it.
std::expected<std::span<const std::uint8_t>, IoError> decode_slot(
    std::span<const std::uint8_t> data, BlockVariant variant) {
    bytes::Reader r(data);
    const auto length_byte = r.u8();
    if (!length_byte) return invalid(kEmptyData);

    std::size_t payload_len = *length_byte;
    if (variant == BlockVariant::FullLength) {
        // Without this check the unsigned subtraction below would wrap round to a huge length.
        if (*length_byte < kFramingSize) {
            ORVIK_ERROR(kLogTarget, "Unexpectedly small full_len_variant length byte: {}",
                        *length_byte);
            return invalid(kFullLengthTooSmall);
        }
        payload_len -= kFramingSize;
    }
    // Under FullLength, a length byte equal to kFramingSize also ends up here.
    if (payload_len == 0) {
        ORVIK_WARN(kLogTarget, "No data found at given factory slot, len byte was 0");
        return invalid(kLengthZero);
    }

    // The closing sentinel must lie inside the input before either sentinel is looked at.
    const std::size_t closing = block::kPayload + payload_len;
    // The payload starts at index 2, so 5 payload bytes put the closing sentinel at index 7 and
    // need at least 8 bytes of input. Bytes after the sentinel are ignored.
    if (closing >= data.size()) {
        ORVIK_ERROR(kLogTarget, "{} bytes can't contain payload of {} bytes & sentinel",
                    data.size(), payload_len);
        return invalid(kLengthTooLarge);
    }

    const auto opening = r.u8();  // present: closing > kOpeningSentinel
    if (!opening || *opening != kSentinel) {
        ORVIK_WARN(kLogTarget, "Invalid data found at given factory slot, wrong sentinel value: {}",
                   opening.value_or(0));
        return invalid(kOpeningSentinelWrong);
    }
    // Taking the payload leaves the reader on the closing sentinel, so these two reads must stay
    // in this order.
    const auto payload = r.take(payload_len);
    const auto closing_byte = r.u8();
    if (!payload || !closing_byte || *closing_byte != kSentinel) {
        ORVIK_ERROR(kLogTarget, "Factory slot closing sentinel wrong value: {}",
                    closing_byte.value_or(0));
        return invalid(kClosingSentinelWrong);
    }
    return *payload;
}

std::expected<std::vector<std::uint8_t>, DeviceAccessError> encode_slot(
    std::span<const std::uint8_t> payload, BlockVariant variant) {
    // Checked before anything is built, as the narrowing of the length to one byte relies on this
    // limit.
    if (payload.size() > kMaxPayload)
        return std::unexpected(DeviceAccessError::of(DeviceAccessError::Kind::DataTooLarge));
    const std::size_t length_byte =
        payload.size() + (variant == BlockVariant::FullLength ? kFramingSize : 0);
    std::vector<std::uint8_t> out;
    out.reserve(payload.size() + kFramingSize);
    out.push_back(static_cast<std::uint8_t>(length_byte));  // at most 64: fits
    out.push_back(kSentinel);
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(kSentinel);
    return out;
}

}  // namespace nyra::device::factory_slot
