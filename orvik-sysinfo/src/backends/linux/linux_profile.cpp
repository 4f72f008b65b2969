#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "orvik_core/file.hpp"
#include "orvik_core/utf8.hpp"
#include "orvik_sysinfo/linux.hpp"

namespace orvik_sysinfo {
namespace os::linux_os {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// Calls `line` for every line of `text`, without its end-of-line.
template <typename F>
void for_each_line(std::string_view text, F&& line) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        line(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// The text of a system file, made valid UTF-8: DMI strings come from the firmware and
// os-release from whoever built the system, and either may hold any bytes. Absent or unreadable
// files count as missing information.
std::optional<std::string> read_file(const std::filesystem::path& file) {
    auto text = orvik_core::read_whole_file(file);
    if (!text) return std::nullopt;
    return orvik_core::valid_utf8(*text);
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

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

// The path inside `root` of an absolute system path.
std::filesystem::path under(const std::filesystem::path& root, std::string_view absolute) {
    return root / std::filesystem::path(absolute).relative_path();
}

std::string first_line_or_unknown(const std::optional<std::string>& text) {
    if (!text) return "Unknown";
    std::string_view first = *text;
    first = trim(first.substr(0, first.find('\n')));
    return first.empty() ? "Unknown" : std::string(first);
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
        for (const auto& [id, n] : cores_by_package) cpu.core_count += n;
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

LinuxSystemProfile::LinuxSystemProfile(std::filesystem::path root, std::optional<Uname> uname)
    : root_(std::move(root)), uname_(std::move(uname)) {}

Uname LinuxSystemProfile::uname() const {
    Uname names;
    if (uname_) {
        names = *uname_;
    } else if (struct utsname u{}; ::uname(&u) == 0) {
        names = {u.release, u.machine};
    }
    // The kernel's names are bytes like a file's.
    return {orvik_core::valid_utf8(names.release), orvik_core::valid_utf8(names.machine)};
}

OsInfo LinuxSystemProfile::collect_os_info() {
    OsInfo os;
    os.platform = Platform::Linux;
    auto text = read_file(under(root_, "/etc/os-release"));
    if (!text) text = read_file(under(root_, "/usr/lib/os-release"));
    const auto values = parse_os_release(text.value_or(""));
    const auto value_or = [&](std::string_view key, std::string fallback) {
        const auto it = values.find(key);
        return (it == values.end() || it->second.empty()) ? fallback : it->second;
    };
    os.name = value_or("NAME", "Linux");
    os.version = value_or("VERSION_ID", "Unknown");
    const auto release = uname().release;
    os.build = release.empty() ? "Unknown" : release;
    return os;
}

std::expected<MachineInfo, SysinfoError> LinuxSystemProfile::collect_machine_info() {
    const auto cpuinfo = read_file(under(root_, "/proc/cpuinfo"));
    if (!cpuinfo)
        return std::unexpected(
            SysinfoError{SysinfoError::Kind::SystemFileError, "cannot read /proc/cpuinfo"});
    auto cpu = parse_cpuinfo(*cpuinfo, architecture_from_machine(uname().machine));
    if (!cpu) return std::unexpected(cpu.error());

    MachineInfo machine;
    machine.manufacturer =
        first_line_or_unknown(read_file(under(root_, "/sys/class/dmi/id/sys_vendor")));
    machine.model =
        first_line_or_unknown(read_file(under(root_, "/sys/class/dmi/id/product_name")));
    machine.cpu_info = std::move(*cpu);
    machine.total_memory_bytes =
        parse_meminfo_total(read_file(under(root_, "/proc/meminfo")).value_or(""));
    // Graphics adapters and monitors come with the full collector.
    return machine;
}

}  // namespace os::linux_os

std::unique_ptr<SystemProfile> platform_system_profile() {
    return std::make_unique<os::linux_os::LinuxSystemProfile>();
}

}  // namespace orvik_sysinfo
