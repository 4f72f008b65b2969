// libFuzzer target for the /proc/meminfo reader (parse_meminfo_total), built by scripts/fuzz. Any
// bytes must give a byte count, never a crash: a whole number of kB, nonzero only when a
// MemTotal line is present and its number of kB is written in the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orvik_sysinfo/linux.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto bytes = orvik_sysinfo::os::linux_os::parse_meminfo_total(text);
    check(bytes % 1024 == 0);
    if (bytes == 0) return 0;
    check(text.starts_with("MemTotal:") || text.find("\nMemTotal:") != std::string::npos);
    check(text.find(std::to_string(bytes / 1024)) != std::string::npos);
    return 0;
}
