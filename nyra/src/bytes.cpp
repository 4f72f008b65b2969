#include "nyra/bytes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "nyra/io_error.hpp"

namespace nyra::bytes {

std::string to_string(const Truncated& t) {
    return fmt::format("{} bytes needed at offset {}, {} available", t.wanted, t.offset,
                       t.available);
}

std::string debug(const Truncated& t) {
    return fmt::format("Truncated {{ offset: {}, wanted: {}, available: {} }}", t.offset, t.wanted,
                       t.available);
}

std::string debug_list(std::span<const std::uint8_t> bytes) {
    return fmt::format("[{}]", fmt::join(bytes, ", "));
}

}  // namespace nyra::bytes

namespace nyra {

std::string to_string(const IoError& e) {
    return e.message;
}

std::string debug(const IoError& e) {
    const char* kind = e.kind == IoError::Kind::InvalidData ? "InvalidData" : "UnexpectedEof";
    return fmt::format("{}({:?})", kind, e.message);
}

}  // namespace nyra
