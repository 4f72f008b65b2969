// libFuzzer target for the PCI ID database lookup (pci_name), built by scripts/fuzz. The first
// four input bytes are the vendor and device IDs (high byte first), the rest the text of a
// pci.ids file. Any bytes must give a name or none, never a crash; a name must start with the
// name on a vendor line of that vendor's ID, and be found only when such a line exists.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "orvik_sysinfo/linux.hpp"

namespace {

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
    if (size < 4) return 0;
    const auto vendor = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const auto device = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
    const auto name = orvik_sysinfo::os::linux_os::pci_name(text, vendor, device);

    // Is there a vendor line "vvvv  Name" whose name begins the result?
    const auto prefix = fmt::format("{:04x}  ", vendor);
    bool vendor_line = false;
    bool begins_result = false;
    std::string_view rest = text;
    while (true) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        if (line.size() > prefix.size() && line.starts_with(prefix)) {
            vendor_line = true;
            if (name && name->starts_with(trim(line.substr(prefix.size())))) begins_result = true;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (name) check(begins_result);
    if (!name) check(!vendor_line);
    return 0;
}
