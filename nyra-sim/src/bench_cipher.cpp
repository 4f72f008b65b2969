/*
 * XORs a page with a keystream made from the page number and the key, so applying it twice gives
 * the data back.
 */
#include "nyra_sim/bench_cipher.hpp"

#include <algorithm>

namespace nyra::sim::bench_cipher {

namespace {

constexpr std::uint32_t kFnvBasis = 2166136261U;
constexpr std::uint32_t kFnvPrime = 16777619U;

std::uint32_t fold(std::uint32_t s, std::uint8_t b) {
    return (s ^ b) * kFnvPrime;
}

}  // namespace

std::array<std::uint8_t, kPageSize> keystream(std::uint16_t page, std::string_view key) {
    std::uint32_t s = kFnvBasis;
    for (const char c : key) s = fold(s, static_cast<std::uint8_t>(c));
    // High byte first: page 0x0102 folds in 0x01, then 0x02.
    s = fold(s, static_cast<std::uint8_t>(page >> 8));
    s = fold(s, static_cast<std::uint8_t>(page & 0xFF));
    // The shifts below turn zero into zero, which would leave the page unchanged.
    if (s == 0) s = 1;
    std::array<std::uint8_t, kPageSize> out{};
    for (auto& b : out) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = static_cast<std::uint8_t>(s >> 24);
    }
    return out;
}

void apply(std::uint16_t page, std::span<std::uint8_t> data, std::string_view key) {
    const auto stream = keystream(page, key);
    // Bytes beyond kPageSize stay as they are.
    const std::size_t n = std::min(data.size(), stream.size());
    for (std::size_t i = 0; i < n; ++i) data[i] ^= stream[i];
}

}  // namespace nyra::sim::bench_cipher
