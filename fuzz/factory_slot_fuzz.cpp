// libFuzzer target for slot blocks (factory_slot::decode_slot and encode_slot), built by
// scripts/fuzz. The first input byte chooses the variant (bit 0 set: full-length), the rest is
// the block. A log capture is held for every input so that each log line is formatted too.
//
// Besides sanitizer findings, the target aborts when a result contradicts its input: an accepted
// payload must be the view right after the opening sentinel, framed by two sentinels and as long
// as the length byte says; re-encoding it must give back the block's bytes; a refusal must carry
// one of the known messages, and "too large" only when the closing sentinel is really missing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "nyra/device/factory_slot.hpp"
#include "orvik_logger/logger.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nyra::device::factory_slot;
    if (size == 0) return 0;
    const auto variant = (data[0] & 1) != 0 ? BlockVariant::FullLength : BlockVariant::Standard;
    const std::span<const std::uint8_t> block(data + 1, size - 1);
    orvik_logger::ScopedCapture capture;
    const auto decoded = decode_slot(block, variant);

    if (!decoded) {
        const std::string_view m = decoded.error().message;
        check(decoded.error().kind == nyra::IoError::Kind::InvalidData);
        check(m == kEmptyData || m == kFullLengthTooSmall || m == kLengthZero ||
              m == kLengthTooLarge || m == kOpeningSentinelWrong || m == kClosingSentinelWrong);
        check((m == kEmptyData) == block.empty());
        if (m == kLengthTooLarge) {
            const std::size_t framing = variant == BlockVariant::FullLength ? 3 : 0;
            check(block[0] - framing + 2 >= block.size());
        }
        return 0;
    }
    const auto payload = *decoded;
    check(!payload.empty());
    check(payload.data() == block.data() + block::kPayload);
    const std::size_t length_byte =
        payload.size() + (variant == BlockVariant::FullLength ? kFramingSize : 0);
    check(block[block::kLength] == length_byte);
    check(block[block::kOpeningSentinel] == kSentinel);
    check(block[block::kPayload + payload.size()] == kSentinel);

    const auto encoded = encode_slot(payload, variant);
    check(encoded.has_value() == (payload.size() <= kMaxPayload));
    if (encoded) {
        check(encoded->size() == payload.size() + kFramingSize);
        check(std::equal(encoded->begin(), encoded->end(), block.begin()));
    }
    return 0;
}
