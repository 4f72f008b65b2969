#pragma once
// The multi-packet framing of the DDC units' vendor codes, seen from the unit.
//
// Reads and writes share one framing. A multi-packet read is a run of reads of one code: the
// first answers the length word, then one word per two bytes (high byte first), then the final
// word; the read after the final word starts over. A multi-packet write is the same run of
// writes, and the unit checks the final word. The final word of an even length is the XOR of
// the bytes · 256 + 0x6A; that of an odd length is the last byte · 256 + the XOR of every byte,
// so the last byte travels in it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nyra::sim::ddc_framing {

/// The low byte of the final word of an even-length transfer.
inline constexpr std::uint8_t kChecksumSeed = 0x6A;
/// The longest transfer a length word may announce.
inline constexpr std::uint16_t kMaxTransfer = 511;

/// XOR of `bytes` · 256 + 0x6A.
std::uint16_t checksum_word(std::span<const std::uint8_t> bytes);

/// The words of a multi-packet read, one per read of the code.
class Outgoing {
  public:
    /// The next read answers the length word.
    bool at_start() const { return next_ == 0; }
    /// The next read answers the final word of `block`.
    bool at_final(std::span<const std::uint8_t> block) const {
        return next_ == block.size() / 2 + 1;
    }
    /// The next word of `block`, which must stay the same for the whole transfer. With
    /// `corrupt_checksum` the XOR in the final word is inverted (its high byte for an even
    /// length, its low byte for an odd one, whose high byte is data).
    std::uint16_t next(std::span<const std::uint8_t> block, bool corrupt_checksum);

  private:
    std::size_t next_ = 0;  // 0: the length word, 1..n: data words, n+1: the checksum
};

/// A multi-packet write being received, after its length word.
class Incoming {
  public:
    explicit Incoming(std::uint16_t length) : length_(length) {}

    /// Whether the next word is a data word (false: it is the final word).
    bool wants_data() const { return bytes_.size() / 2 < length_ / 2u; }
    void take_data(std::uint16_t word);

    struct Received {
        std::vector<std::uint8_t> bytes;  // every byte, the odd last one included
        bool intact = false;              // the final word matches them
    };
    /// Ends the transfer with its final word.
    Received finish(std::uint16_t final_word) &&;

  private:
    std::uint16_t length_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace nyra::sim::ddc_framing
