/*
 * Carries blocks as 16-bit words: a length, the bytes in pairs with the high byte first, and a
 * final word with their XOR. An even block's final word is the XOR and the seed; an odd one's is
 * the last byte and the XOR.
 */
#include "nyra_sim/ddc_framing.hpp"

namespace nyra::sim::ddc_framing {

namespace {

std::uint8_t xor_of(std::span<const std::uint8_t> bytes) {
    std::uint8_t x = 0;
    for (auto b : bytes) x ^= b;
    return x;
}

}  // namespace

std::uint16_t checksum_word(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint16_t>((xor_of(bytes) << 8) | kChecksumSeed);
}

// Bytes 01 02 03 go out as 0x0003, 0x0102 and 0x0300, since their XOR is 0. Then next_ is back at
// 0 and the block starts over.
std::uint16_t Outgoing::next(std::span<const std::uint8_t> block, bool corrupt_checksum) {
    const std::size_t words = block.size() / 2;
    if (next_ == 0) {
        ++next_;
        return static_cast<std::uint16_t>(block.size());
    }
    if (next_ <= words) {
        const std::size_t at = 2 * (next_ - 1);
        ++next_;
        return static_cast<std::uint16_t>((block[at] << 8) | block[at + 1]);
    }
    next_ = 0;
    std::uint8_t x = xor_of(block);
    if (corrupt_checksum) x = static_cast<std::uint8_t>(~x);
    if (block.size() % 2 != 0) return static_cast<std::uint16_t>((block.back() << 8) | x);
    return static_cast<std::uint16_t>((x << 8) | kChecksumSeed);
}

void Incoming::take_data(std::uint16_t word) {
    bytes_.push_back(static_cast<std::uint8_t>(word >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(word));
}

Incoming::Received Incoming::finish(std::uint16_t final_word) && {
    Received r{std::move(bytes_), false};
    if (length_ % 2 != 0) {
        r.bytes.push_back(static_cast<std::uint8_t>(final_word >> 8));
        // The last byte was added just above, so the XOR covers it too.
        r.intact = (final_word & 0xFF) == xor_of(r.bytes);
    } else {
        r.intact = final_word == checksum_word(r.bytes);
    }
    return r;
}

}  // namespace nyra::sim::ddc_framing
