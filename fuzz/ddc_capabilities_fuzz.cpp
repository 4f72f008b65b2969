// libFuzzer target for the MCCS capabilities string parser (orvik_monitor::parse_capabilities),
// built by scripts/fuzz. Any text must give Capabilities or InvalidCapabilities, never a crash;
// the texts it reads must be parts of the input, and a parse must not depend on anything but
// the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvik_monitor/ddc.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool part_of(std::string_view whole, const std::string& part) {
    return whole.find(part) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto caps = orvik_monitor::parse_capabilities(text);
    if (!caps) {
        check(caps.error().kind == orvik_monitor::DdcError::Kind::InvalidCapabilities);
        (void)orvik_monitor::to_string(caps.error());
        (void)orvik_monitor::debug(caps.error());
        return 0;
    }
    check(part_of(text, caps->protocol) && part_of(text, caps->type) &&
          part_of(text, caps->model) && part_of(text, caps->mccs_version));
    // Each code takes two hex digits of the input.
    std::size_t codes = caps->commands.size();
    for (const auto& feature : caps->vcp) codes += 1 + feature.values.size();
    check(codes * 2 <= size);
    const auto again = orvik_monitor::parse_capabilities(text);
    check(again.has_value() && again->vcp == caps->vcp && again->commands == caps->commands &&
          again->model == caps->model);
    return 0;
}
