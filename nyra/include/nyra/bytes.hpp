#pragma once
// Bounds-checked access to bytes that come from outside the process (device replies, files).
//
// - Fixed-size blocks: take a fixed-extent span once the length is known, then read fields at
//   named constant offsets with field<>() and le_at<>(); an offset past the block does not
//   compile.
// - Variable-length input: Reader hands out values and sub-spans and refuses, with Truncated,
//   any read that needs more bytes than are left. A refused read does not move the reader.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace nyra::bytes {

/// A read that needs more bytes than the input holds.
struct Truncated {
    std::size_t offset = 0;     // where the read starts
    std::size_t wanted = 0;     // bytes it needs
    std::size_t available = 0;  // bytes the input holds from `offset` on

    friend bool operator==(const Truncated&, const Truncated&) = default;
};
/// "4 bytes needed at offset 8, 2 available".
std::string to_string(const Truncated& t);
/// "Truncated { offset: 8, wanted: 4, available: 2 }".
std::string debug(const Truncated& t);

/// "[224, 0, 17]": the bytes in decimal, as log lines show byte lists.
std::string debug_list(std::span<const std::uint8_t> bytes);

/// The unsigned value of exactly sizeof(T) little-endian bytes.
template <std::unsigned_integral T>
constexpr T load_le(std::span<const std::uint8_t, sizeof(T)> bytes) {
    T value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8U) | bytes[i]);
    return value;
}

/// The `Size` bytes at `Offset` of a fixed-size block.
template <std::size_t Offset, std::size_t Size, std::size_t N>
constexpr std::span<const std::uint8_t, Size> field(std::span<const std::uint8_t, N> block) {
    static_assert(N != std::dynamic_extent, "field() needs a fixed-size block");
    static_assert(Offset + Size <= N, "field lies outside the block");
    return block.template subspan<Offset, Size>();
}

/// The little-endian value of type T at `Offset` of a fixed-size block.
template <std::unsigned_integral T, std::size_t Offset, std::size_t N>
constexpr T le_at(std::span<const std::uint8_t, N> block) {
    return load_le<T>(field<Offset, sizeof(T)>(block));
}

/// Sequential, bounds-checked reader over a borrowed span; it never owns or copies the bytes.
class Reader {
  public:
    constexpr explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    constexpr std::size_t size() const { return data_.size(); }
    constexpr std::size_t position() const { return pos_; }
    constexpr std::size_t remaining() const { return data_.size() - pos_; }

    /// Moves to `offset`, which may equal size() (nothing left) but not exceed it.
    constexpr std::expected<void, Truncated> seek(std::size_t offset) {
        if (offset > data_.size()) return std::unexpected(Truncated{0, offset, data_.size()});
        pos_ = offset;
        return {};
    }

    /// The next `n` bytes, as a view of the input.
    constexpr std::expected<std::span<const std::uint8_t>, Truncated> take(std::size_t n) {
        if (n > remaining()) return std::unexpected(Truncated{pos_, n, remaining()});
        const auto out = data_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

    /// The next N bytes as a fixed-size view, ready for field<>() and le_at<>().
    template <std::size_t N>
    constexpr std::expected<std::span<const std::uint8_t, N>, Truncated> take() {
        if (N > remaining()) return std::unexpected(Truncated{pos_, N, remaining()});
        const auto out = data_.subspan(pos_).template first<N>();
        pos_ += N;
        return out;
    }

    constexpr std::expected<void, Truncated> skip(std::size_t n) {
        if (n > remaining()) return std::unexpected(Truncated{pos_, n, remaining()});
        pos_ += n;
        return {};
    }

    constexpr std::expected<std::uint8_t, Truncated> u8() { return le<std::uint8_t>(); }
    constexpr std::expected<std::uint16_t, Truncated> u16_le() { return le<std::uint16_t>(); }
    constexpr std::expected<std::uint32_t, Truncated> u32_le() { return le<std::uint32_t>(); }
    constexpr std::expected<std::uint64_t, Truncated> u64_le() { return le<std::uint64_t>(); }

    /// An IEEE 754 double stored as eight little-endian bytes.
    constexpr std::expected<double, Truncated> f64_le() {
        const auto bits = u64_le();
        if (!bits) return std::unexpected(bits.error());
        return std::bit_cast<double>(*bits);
    }

    template <std::unsigned_integral T>
    constexpr std::expected<T, Truncated> le() {
        const auto raw = take<sizeof(T)>();
        if (!raw) return std::unexpected(raw.error());
        return load_le<T>(*raw);
    }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

}  // namespace nyra::bytes
