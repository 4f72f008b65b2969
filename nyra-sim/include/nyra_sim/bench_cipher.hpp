#pragma once
// The bench's own firmware cipher: how an emulated DDC unit takes the container form of a
// firmware file (the form that ships). It is the emulated bench's invention, not the scheme real
// units use (the station never decrypts a container and knows nothing of that scheme); it only
// lets containers made for the bench by scripts/make-firmware-fixtures, with the bench key below,
// be updated from and booted on the bench.
//
// Where the bytes go: the DDC update writes 2048 zero bytes, then the container's two parts,
// which together are its whole payload in order; so payload byte i lands in flash byte
// 2048 + i, and payload page k (bytes 64k to 64k + 63) in flash page 32 + k. A bench container's
// payload is the plain flash content from page 32 on (image 1 from page 32, image 2 from page
// 512, each with the plain image header), every 64-byte page XORed with the keystream of the
// flash page it lands on:
//
//   s = 2166136261 (32-bit FNV-1a offset basis)
//   for each byte b of the key, then the page number's high byte, then its low byte:
//       s = ((s XOR b) * 16777619) mod 2^32
//   if s is 0, s = 1
//   for i = 0 .. 63:  s ^= s << 13; s ^= s >> 17; s ^= s << 5   (mod 2^32)
//                     keystream[i] = s >> 24
//
// XOR is its own inverse: the same call encrypts and decrypts. The unit decides at a reset what
// the image it is about to boot holds (ddc_vendor_commands.hpp): a plain image header as
// written, or one once its pages are decrypted with the bench key, which it then decrypts in
// place.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace nyra::sim::bench_cipher {

/// The bench key: 16 ASCII bytes, shared with scripts/make-firmware-fixtures.
inline constexpr std::string_view kBenchKey = "nyra-bench-key-1";
inline constexpr std::size_t kPageSize = 64;

/// The keystream of flash page `page` under `key`.
std::array<std::uint8_t, kPageSize> keystream(std::uint16_t page, std::string_view key = kBenchKey);

/// XORs `data` (at most one page) with the keystream of flash page `page`, in place.
void apply(std::uint16_t page, std::span<std::uint8_t> data, std::string_view key = kBenchKey);

}  // namespace nyra::sim::bench_cipher
