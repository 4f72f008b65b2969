// libFuzzer target for the /proc/cpuinfo reader (parse_cpuinfo), built by scripts/fuzz. Any bytes
// must give a processor summary or SystemFileError, never a crash. The summary must follow from
// the input: one logical processor per "processor" line, a failure exactly when there is none,
// texts taken from the input, the architecture passed through, and a core count that never falls
// below the "cpu cores" of the last entry (a sum that wrapped around would).

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "orvik_sysinfo/linux.hpp"

namespace {

namespace linux_os = orvik_sysinfo::os::linux_os;
using orvik_sysinfo::Architecture;

void check(bool condition) {
    if (!condition) std::abort();
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the architecture handed in; the rest is the file.
    const auto architecture = static_cast<Architecture>(data[0] % 5);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::uint32_t processors = 0;
    std::optional<std::uint64_t> last_entry_cores;
    std::string_view rest = text;
    while (true) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            const auto key = trim(line.substr(0, colon));
            const auto value = trim(line.substr(colon + 1));
            if (key == "processor") {
                ++processors;
                last_entry_cores.reset();
            } else if (key == "cpu cores") {
                std::uint64_t n = 0;
                const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
                if (ec == std::errc{} && p == value.data() + value.size() && n <= UINT32_MAX)
                    last_entry_cores = n;
            }
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }

    const auto cpu = linux_os::parse_cpuinfo(text, architecture);
    if (!cpu) {
        check(processors == 0);
        check(cpu.error().kind == orvik_sysinfo::SysinfoError::Kind::SystemFileError);
        (void)debug(cpu.error());
        return 0;
    }
    check(processors > 0);
    check(cpu->logical_core_count == processors);
    check(cpu->architecture == architecture);
    check(cpu->count >= 1);
    check(cpu->manufacturer == "Unknown" || text.find(cpu->manufacturer) != std::string::npos);
    check(cpu->name == "Unknown" || text.find(cpu->name) != std::string::npos);
    if (last_entry_cores) check(cpu->core_count >= *last_entry_cores);
    return 0;
}
