// libFuzzer target for the os-release reader (parse_os_release), built by scripts/fuzz. Any
// bytes must give a map, never a crash; every key must come from the input, and the values read
// must write back as an os-release text that reads as the same map.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orvik_sysinfo/linux.hpp"

namespace {

namespace linux_os = orvik_sysinfo::os::linux_os;

void check(bool condition) {
    if (!condition) std::abort();
}

// KEY="value" with the value's backslashes and double quotes escaped.
std::string written(const std::map<std::string, std::string, std::less<>>& values) {
    std::string text;
    for (const auto& [key, value] : values) {
        text += key + "=\"";
        for (const char c : value) {
            if (c == '\\' || c == '"') text += '\\';
            text += c;
        }
        text += "\"\n";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto values = linux_os::parse_os_release(text);
    for (const auto& [key, value] : values) {
        check(!key.empty() && key.front() != '#');
        check(key.find('=') == std::string::npos && key.find('\n') == std::string::npos);
        check(text.find(key + "=") != std::string::npos);
        check(value.find('\n') == std::string::npos);
        check(value.size() <= text.size());
    }
    check(linux_os::parse_os_release(written(values)) == values);
    return 0;
}
