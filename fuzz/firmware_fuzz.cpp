// libFuzzer target for firmware files (parse_firmware: the container form, then the plain form),
// built by scripts/fuzz and seeded from the fixture files. A log capture is held for every input
// so that each log line is formatted too.
//
// Besides sanitizer findings, the target aborts when a result contradicts its input: the two
// parts of an accepted file must lie inside the input bytes, in order, without overlapping.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "nyra/firmware/firmware.hpp"
#include "orvik_logger/logger.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
    if (part.empty()) return true;
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvik_logger::ScopedCapture capture;
    auto firmware = nyra::firmware::parse_firmware(std::vector<std::uint8_t>(data, data + size));
    if (!firmware) return 0;
    const auto whole = firmware->bytes();
    check(whole.size() == size);
    const auto first = firmware->first_part();
    const auto second = firmware->second_part();
    check(inside(first, whole));
    check(inside(second, whole));
    if (!first.empty() && !second.empty()) check(first.data() + first.size() <= second.data());
    (void)firmware->version();
    return 0;
}
