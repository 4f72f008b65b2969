/*
 * Turns byte-reading failures into text: a read past the end of a buffer, a list of bytes, and the
 * IoError that decoders return. Each failure has a plain sentence and a debug form.
 */
#include "nyra/bytes.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "nyra/io_error.hpp"
#include "orvik_core/kind_table.hpp"

namespace nyra::bytes {

// With offset 8, wanted 6 and available 2 this reads "6 bytes needed at offset 8, 2 available".
std::string to_string(const Truncated& t) {
    return fmt::format("{} bytes needed at offset {}, {} available", t.wanted, t.offset,
                       t.available);
}

std::string debug(const Truncated& t) {
    return fmt::format("Truncated {{ offset: {}, wanted: {}, available: {} }}", t.offset, t.wanted,
                       t.available);
}

// Values are decimal: the bytes 0 and 255 give "[0, 255]", no bytes give "[]".
std::string debug_list(std::span<const std::uint8_t> bytes) {
    return fmt::format("[{}]", fmt::join(bytes, ", "));
}

}  // namespace nyra::bytes

namespace nyra {

std::string to_string(const IoError& e) {
    return e.message;
}

namespace {
using IK = IoError::Kind;
// The message is the display text of both kinds.
constexpr std::array<orvik_core::KindText<IK>, 2> kIoTexts{{
    {IK::InvalidData, "InvalidData", ""},
    {IK::UnexpectedEof, "UnexpectedEof", ""},
}};
// debug() finds its row by kind, so a kind added after UnexpectedEof needs a row above and has to
// be named here instead.
static_assert(orvik_core::covers(kIoTexts, IK::UnexpectedEof));
}  // namespace

std::string debug(const IoError& e) {
    // {:?} puts the message in quotes and escapes quotes and line breaks inside it, so the result
    // stays on one log line.
    return fmt::format("{}({:?})", orvik_core::row(kIoTexts, e.kind).name, e.message);
}

}  // namespace nyra
