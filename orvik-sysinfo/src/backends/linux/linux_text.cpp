// The parsers of the text files the Linux collector reads (os-release, /proc/cpuinfo,
// /proc/meminfo, pci.ids). Pure functions over the files' contents: they touch no file, so the
// fuzz targets and the tests drive them with any text.

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "orvik_sysinfo/linux.hpp"
#include "text.hpp"

namespace orvik_sysinfo::os::linux_os {
namespace {

using text::for_each_line;
using text::parse_u64;
using text::trim;

// An os-release value: 'single quoted' literally, "double quoted" with \-escapes, or bare.
std::string unquote(std::string_view v) {
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
        return std::string(v.substr(1, v.size() - 2));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            out.push_back(v[i]);
        }
        return out;
    }
    return std::string(v);
}

}  // namespace

std::map<std::string, std::string, std::less<>> parse_os_release(std::string_view text) {
    std::map<std::string, std::string, std::less<>> values;
    for_each_line(text, [&](std::string_view line) {
        line = trim(line);
        if (line.empty() || line.front() == '#') return;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) return;
        values.insert_or_assign(std::string(line.substr(0, eq)), unquote(line.substr(eq + 1)));
    });
    return values;
}

Architecture architecture_from_machine(std::string_view machine) {
    if (machine == "x86_64" || machine == "amd64") return Architecture::X86_64;
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
        return Architecture::X86;
    if (machine == "aarch64" || machine == "arm64") return Architecture::Arm64;
    if (machine.starts_with("arm")) return Architecture::Arm;
    return Architecture::Unknown;
}

std::expected<CpuInfo, SysinfoError> parse_cpuinfo(std::string_view text,
                                                   Architecture architecture) {
    CpuInfo cpu;
    cpu.architecture = architecture;
    std::uint32_t logical = 0;
    // "cpu cores" is repeated for every logical processor of a package; count it once per
    // package.
    std::map<std::string, std::uint32_t> cores_by_package;
    std::set<std::string> packages;
    std::string package;  // "physical id" of the entry being read
    std::optional<std::uint32_t> cores;
    bool any_cores = false;
    const auto close_entry = [&] {
        if (cores) cores_by_package.insert_or_assign(package, *cores);
        if (!package.empty()) packages.insert(package);
        package.clear();
        cores.reset();
    };
    for_each_line(text, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const auto key = trim(line.substr(0, colon));
        const auto value = trim(line.substr(colon + 1));
        if (key == "processor") {
            close_entry();
            ++logical;
        } else if (key == "vendor_id" && cpu.manufacturer == "Unknown" && !value.empty()) {
            cpu.manufacturer = std::string(value);
        } else if (key == "model name" && cpu.name == "Unknown") {
            cpu.name = std::string(value);
        } else if (key == "physical id") {
            package = std::string(value);
        } else if (key == "cpu cores") {
            if (const auto n = parse_u64(value); n && *n <= UINT32_MAX) {
                cores = static_cast<std::uint32_t>(*n);
                any_cores = true;
            }
        }
    });
    close_entry();
    if (logical == 0)
        return std::unexpected(
            SysinfoError{SysinfoError::Kind::SystemFileError, "no processor in /proc/cpuinfo"});

    cpu.logical_core_count = logical;
    cpu.count = packages.empty() ? 1 : static_cast<std::uint32_t>(packages.size());
    if (any_cores) {
        cpu.core_count = 0;
        // Summed in 64 bits and capped: a damaged file must not wrap round to a small count.
        std::uint64_t cores_total = 0;
        for (const auto& [id, n] : cores_by_package) cores_total += n;
        cpu.core_count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(cores_total, UINT32_MAX));
    } else {
        cpu.core_count = logical;  // without topology every logical processor is a core
    }
    return cpu;
}

std::uint64_t parse_meminfo_total(std::string_view text) {
    std::uint64_t total = 0;
    for_each_line(text, [&](std::string_view line) {
        if (!line.starts_with("MemTotal:")) return;
        auto value = trim(line.substr(9));
        if (value.ends_with("kB")) value = trim(value.substr(0, value.size() - 2));
        const auto kib = parse_u64(value);
        total = (kib && *kib <= UINT64_MAX / 1024) ? *kib * 1024 : 0;
    });
    return total;
}

std::optional<std::string> pci_name(std::string_view pci_ids, std::uint16_t vendor,
                                    std::uint16_t device) {
    const auto vendor_hex = fmt::format("{:04x}", vendor);
    const auto device_hex = fmt::format("{:04x}", device);
    std::optional<std::string> vendor_name;
    std::optional<std::string> device_name;
    bool done = false;
    // Vendors start a line ("8086  Intel Corporation"), their devices follow indented by one
    // tab ("\t3e92  UHD Graphics 630"), subsystems by two; the class list at the end starts with
    // "C ".
    for_each_line(pci_ids, [&](std::string_view line) {
        if (done || line.empty() || line.front() == '#') return;
        if (line.front() != '\t') {
            if (vendor_name) {
                done = true;
                return;
            }
            if (line.size() > 6 && line.substr(0, 4) == vendor_hex && line.substr(4, 2) == "  ")
                vendor_name = std::string(trim(line.substr(6)));
            return;
        }
        if (!vendor_name || line.size() < 8 || line[1] == '\t') return;
        if (line.substr(1, 4) == device_hex && line.substr(5, 2) == "  ") {
            device_name = std::string(trim(line.substr(7)));
            done = true;
        }
    });
    if (!vendor_name) return std::nullopt;
    if (!device_name) return *vendor_name;
    return *vendor_name + " " + *device_name;
}

}  // namespace orvik_sysinfo::os::linux_os
