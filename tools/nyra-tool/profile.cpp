// nyra-tool profile: the system profile every report carries, read on this machine. Monitors come
// from the real host, or from the emulated bench that NYRA_SIMULATOR selects.

#include <cmath>
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <orvik_core/json.hpp>
#include <orvik_sysinfo/records.hpp>
#include <orvik_sysinfo/system_profile.hpp>

#include "commands.hpp"
#include "console.hpp"
#include "tool_backends.hpp"

namespace nyra_tool {
namespace {

std::string yes_no(bool b) {
    return b ? "yes" : "no";
}

// "1 package" / "2 packages".
std::string counted(std::uint32_t n, std::string_view one, std::string_view many) {
    // Only exactly 1 takes the singular, so a count of 0 reads "0 packages".
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The enumerator's logical density, as the reports carry it ("dpi"): the logical resolution over
// the EDID's image size in inches. Not finite without an image size.
std::string density(double d) {
    // Infinity and NaN both fail the test and print as "unknown"; a finite 163.18 prints as
    // "163.2".
    return std::isfinite(d) ? fmt::format("{:.1f}", d) : "unknown";
}

// Writes the profile for a person to read, in a fixed order: system, machine, processor, memory,
// adapters, monitors. It only formats what collect() has already gathered, so it has no failure to
// report.
void print_text(const orvik_sysinfo::Profile& p) {
    const auto& m = p.machine;
    const auto& cpu = m.cpu_info;
    fmt::print("Operating system: {} {} ({}, build {})\n", p.os.name, p.os.version,
               to_string(p.os.platform), p.os.build);
    fmt::print("Machine: {} {}\n", m.manufacturer, m.model);
    fmt::print("Processor: {} {} ({})\n", cpu.manufacturer, cpu.name, to_string(cpu.architecture));
    fmt::print("   {}, {}, {}\n", counted(cpu.count, "package", "packages"),
               counted(cpu.core_count, "core", "cores"),
               counted(cpu.logical_core_count, "logical processor", "logical processors"));
    // The cast comes before the division so that the fraction survives: 17179869184 bytes print as
    // 16.0 GiB, and 12884901888 as 12.0 GiB.
    fmt::print("Memory: {} bytes ({:.1f} GiB)\n", m.total_memory_bytes,
               static_cast<double>(m.total_memory_bytes) / (1024.0 * 1024.0 * 1024.0));
    // With no adapters the heading itself ends in " none" and the loop below prints nothing; the
    // monitors' heading works the same way.
    fmt::print("Graphics adapters:{}\n", m.gpus.empty() ? " none" : "");
    for (std::size_t i = 0; i < m.gpus.size(); ++i) {
        const auto& g = m.gpus[i];
        // A size of 0 is taken as a missing value, not as an adapter without memory.
        fmt::print("{}. {}\n   state: {}, video memory: {}\n", i, g.name, to_string(g.state),
                   g.video_ram_bytes == 0 ? std::string("not reported")
                                          : fmt::format("{} bytes", g.video_ram_bytes));
    }
    fmt::print("Monitors:{}\n", m.monitors.empty() ? " none" : "");
    for (std::size_t i = 0; i < m.monitors.size(); ++i) {
        const auto& mon = m.monitors[i];
        const auto& v = mon.vendor_info;
        fmt::print("{}. {} ({})\n", i, mon.name, mon.adapter_name);
        fmt::print("   resolution: {}x{}, density: {} x {}\n", mon.resolution[0], mon.resolution[1],
                   density(mon.dpi[0]), density(mon.dpi[1]));
        // The width of 6 counts the "0x" prefix, so product 0x1a prints as 0x001a.
        fmt::print("   vendor: {} product {:#06x} serial {} week {} year {}\n", v.vendor_id,
                   v.product_id, v.serial, v.week, v.year);
        std::string codes;
        // Each entry brings its own leading space, which is why "reads{}" below has none: code
        // 0x10 read successfully gives "reads 10:yes".
        for (const auto code : orvik_sysinfo::kProbedVcpCodes)
            codes +=
                fmt::format(" {:02X}:{}", code, yes_no(mon.vcp_info.opcode_successes.get(code)));
        fmt::print("   DDC/CI: capabilities {}; reads{}\n",
                   yes_no(mon.vcp_info.capabilities_success), codes);
    }
}

}  // namespace

// Arguments are checked first, then the backends are chosen, then the profile is collected; each
// step returns its own error before the next begins. Standard output is written only after
// collection succeeds, so a failed run leaves no partial profile there.
int profile(Args args, ToolBackends& backends) {
    bool json = false;
    for (const auto a : args) {
        // Repeating --json is harmless, since it only sets the flag again.
        if (a != "--json") return usage_error(fmt::format("profile: unknown argument '{}'", a));
        json = true;
    }
    const auto chosen = backends.get(Console::standard());
    if (!chosen) return failure(chosen.error());
    const auto& display = (*chosen)->display;
    // Only the display comes from the chosen backends, so on the emulated bench the monitors are
    // emulated while the processor and memory are still this machine's.
    const auto collected = orvik_sysinfo::platform_system_profile(display)->collect();
    if (!collected)
        return failure(
            fmt::format("cannot read the system profile: {}", to_string(collected.error())));
    if (json) {
        orvik_core::Json j = orvik_core::Json::object();
        j["os"] = to_json(collected->os);
        j["machine"] = to_json(collected->machine);
        fmt::print("{}\n", j.dump(2));
    } else {
        print_text(*collected);
    }
    return kExitOk;
}

}  // namespace nyra_tool
