#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>

#include "orvik_core/file.hpp"
#include "orvik_core/utf8.hpp"
#include "orvik_sysinfo/linux.hpp"
#include "orvik_sysinfo/monitors.hpp"
#include "text.hpp"

namespace orvik_sysinfo {
namespace os::linux_os {
namespace {

using text::parse_number;
using text::parse_u64;
using text::trim;

// The most a one-value file (os-release, a DMI string, a sysfs attribute) may hold.
constexpr std::uint64_t kMaxSystemFileBytes = 64 * orvik_core::kKiB;
// /proc/cpuinfo: about 1.5 KiB for each logical processor, so room for some thousands.
constexpr std::uint64_t kMaxCpuinfoBytes = 16 * orvik_core::kMiB;

// The text of a system file, made valid UTF-8: DMI strings come from the firmware and
// os-release from whoever built the system, and either may hold any bytes. Absent, unreadable
// or oversized files count as missing information.
std::optional<std::string> read_file(const std::filesystem::path& file) {
    auto text = orvik_core::read_whole_file(file, kMaxSystemFileBytes);
    if (!text) return std::nullopt;
    return orvik_core::valid_utf8(*text);
}

// A one-value sysfs attribute, without its trailing newline; none when it cannot be read.
std::optional<std::string> read_attribute(const std::filesystem::path& file) {
    auto text = read_file(file);
    if (!text) return std::nullopt;
    return std::string(trim(*text));
}

// A sysfs ID such as "0x8086".
std::optional<std::uint16_t> read_hex_id(const std::filesystem::path& file) {
    const auto text = read_attribute(file);
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    return parse_number<std::uint16_t>(digits, 16);
}

// The number N of a folder entry named <prefix>N; none for any other name.
std::optional<std::uint32_t> numbered(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
    return parse_number<std::uint32_t>(name.substr(prefix.size()));
}

// The entries <prefix>N of a folder, in N's order; empty when the folder cannot be listed.
std::vector<std::pair<std::uint32_t, std::filesystem::path>> numbered_entries(
    const std::filesystem::path& folder, std::string_view prefix) {
    std::vector<std::pair<std::uint32_t, std::filesystem::path>> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (const auto n = numbered(name, prefix)) found.emplace_back(*n, it->path());
    }
    std::ranges::sort(found, {}, &std::pair<std::uint32_t, std::filesystem::path>::first);
    return found;
}

// The name of the driver bound to a sysfs device: the last part of its "driver" link.
std::optional<std::string> bound_driver(const std::filesystem::path& device_folder) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(device_folder / "driver", ec);
    if (ec || target.filename().empty()) return std::nullopt;
    return orvik_core::valid_utf8(target.filename().string());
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

std::optional<CpuTopology> read_cpu_topology(const std::filesystem::path& cpu_folder) {
    std::set<std::int64_t> packages;
    std::set<std::pair<std::int64_t, std::int64_t>> cores;
    std::uint32_t logical = 0;
    for (const auto& [n, folder] : numbered_entries(cpu_folder, "cpu")) {
        // Offline processors keep their cpuN folder but lose the topology in it.
        const auto package = read_attribute(folder / "topology" / "physical_package_id");
        const auto core = read_attribute(folder / "topology" / "core_id");
        if (!package || !core) continue;
        auto package_id = parse_number<std::int64_t>(*package);
        const auto core_id = parse_number<std::int64_t>(*core);
        if (!package_id || !core_id) continue;
        if (*package_id < 0) package_id = 0;
        packages.insert(*package_id);
        cores.emplace(*package_id, *core_id);
        ++logical;
    }
    if (logical == 0) return std::nullopt;
    return CpuTopology{static_cast<std::uint32_t>(packages.size()),
                       static_cast<std::uint32_t>(cores.size()), logical};
}

std::uint16_t availability_from_sysfs(const std::filesystem::path& device_folder) {
    if (const auto enable = read_attribute(device_folder / "enable")) {
        // The count of enables of a PCI device: any holder means it is switched on.
        if (const auto count = parse_number<std::uint32_t>(*enable))
            return *count > 0 ? kAvailabilityRunning : kAvailabilityOffLine;
        return kAvailabilityUnknown;
    }
    return bound_driver(device_folder) ? kAvailabilityRunning : kAvailabilityUnknown;
}

std::vector<GpuInfo> read_gpus(const std::filesystem::path& drm_class,
                               const std::vector<std::filesystem::path>& pci_id_files) {
    std::vector<GpuInfo> gpus;
    std::optional<std::string> pci_ids;  // read once, on the first PCI card
    for (const auto& [n, card] : numbered_entries(drm_class, "card")) {
        const auto device = card / "device";
        GpuInfo gpu;
        const auto driver = bound_driver(device);
        const auto vendor = read_hex_id(device / "vendor");
        const auto device_id = read_hex_id(device / "device");
        if (vendor && device_id) {
            if (!pci_ids) {
                pci_ids.emplace();
                for (const auto& file : pci_id_files)
                    if (auto text = read_file(file)) {
                        pci_ids = std::move(*text);
                        break;
                    }
            }
            if (auto name = pci_name(*pci_ids, *vendor, *device_id)) {
                gpu.name = std::move(*name);
            } else {
                gpu.name = fmt::format("PCI {:04x}:{:04x}", *vendor, *device_id);
                if (driver) gpu.name += fmt::format(" ({})", *driver);
            }
        } else if (driver) {
            gpu.name = *driver;
        }
        gpu.state = gpu_state_from_availability(availability_from_sysfs(device));
        // Only some drivers (amdgpu) say how much memory the adapter has; the record's field is
        // 32 bits wide, so larger memories read as its largest value.
        if (const auto vram = read_attribute(device / "mem_info_vram_total"))
            if (const auto bytes = parse_u64(*vram))
                gpu.video_ram_bytes =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(*bytes, UINT32_MAX));
        gpus.push_back(std::move(gpu));
    }
    return gpus;
}

LinuxSystemProfile::LinuxSystemProfile(std::filesystem::path root, std::optional<Uname> uname,
                                       std::shared_ptr<orvik_monitor::DisplayBackend> display)
    : root_(std::move(root)), uname_(std::move(uname)), display_(std::move(display)) {}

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
    const auto cpuinfo_file = under(root_, "/proc/cpuinfo");
    const auto cpuinfo = orvik_core::read_whole_file(cpuinfo_file, kMaxCpuinfoBytes);
    if (!cpuinfo) {
        ORVIK_ERROR(kLogTarget, "Error querying /proc/cpuinfo: {}",
                    orvik_core::to_string(cpuinfo.error()));
        return std::unexpected(
            SysinfoError{SysinfoError::Kind::SystemFileError, "cannot read /proc/cpuinfo"});
    }
    auto cpu =
        parse_cpuinfo(orvik_core::valid_utf8(*cpuinfo), architecture_from_machine(uname().machine));
    if (!cpu) {
        ORVIK_ERROR(kLogTarget, "Error querying /proc/cpuinfo: {}", cpu.error().text);
        return std::unexpected(cpu.error());
    }
    // The kernel's own topology counts packages and cores where /proc/cpuinfo has no topology
    // lines (most ARM kernels) and does not depend on how a vendor fills them.
    if (const auto topology = read_cpu_topology(under(root_, "/sys/devices/system/cpu"))) {
        cpu->count = topology->packages;
        cpu->core_count = topology->cores;
        cpu->logical_core_count = topology->logical;
    }

    MachineInfo machine;
    machine.manufacturer =
        first_line_or_unknown(read_file(under(root_, "/sys/class/dmi/id/sys_vendor")));
    machine.model =
        first_line_or_unknown(read_file(under(root_, "/sys/class/dmi/id/product_name")));
    machine.cpu_info = std::move(*cpu);
    machine.total_memory_bytes =
        parse_meminfo_total(read_file(under(root_, "/proc/meminfo")).value_or(""));
    machine.gpus = read_gpus(
        under(root_, "/sys/class/drm"),
        {under(root_, "/usr/share/misc/pci.ids"), under(root_, "/usr/share/hwdata/pci.ids")});
    machine.monitors = collect_monitors(display_, kLogTarget);
    return machine;
}

}  // namespace os::linux_os

std::unique_ptr<SystemProfile> platform_system_profile(
    std::shared_ptr<orvik_monitor::DisplayBackend> display) {
    return std::make_unique<os::linux_os::LinuxSystemProfile>("/", std::nullopt,
                                                              std::move(display));
}

}  // namespace orvik_sysinfo
