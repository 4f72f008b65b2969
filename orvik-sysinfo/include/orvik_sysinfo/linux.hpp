#pragma once
// The Linux collector and the parsers of the text files it reads. The parsers take the files'
// contents, so they can be checked without the machine they describe.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvik_monitor/backend.hpp>

#include "orvik_sysinfo/system_profile.hpp"

namespace orvik_sysinfo::os::linux_os {

/// Log target of the Linux collector.
inline constexpr std::string_view kLogTarget = "orvik_sysinfo::os::linux";

/// KEY=value lines of an os-release file; values unquoted ('...' or "..." with \-escapes),
/// comments and malformed lines skipped.
std::map<std::string, std::string, std::less<>> parse_os_release(std::string_view text);

/// Architecture from a uname machine name: x86_64/amd64 → X86_64, i386..i686 → X86,
/// aarch64/arm64 → Arm64, arm* → Arm, anything else → Unknown.
Architecture architecture_from_machine(std::string_view machine);

/// Processor summary from /proc/cpuinfo: manufacturer from "vendor_id", name from
/// "model name" (trimmed), packages from distinct "physical id" values (1 without them),
/// cores from "cpu cores" per package (the logical count without them), logical processors from
/// the "processor" entries. Fails when no processor entry is present.
std::expected<CpuInfo, SysinfoError> parse_cpuinfo(std::string_view text,
                                                   Architecture architecture);

/// "MemTotal:" of /proc/meminfo in bytes (the file counts kB); 0 when absent or not a number.
std::uint64_t parse_meminfo_total(std::string_view text);

/// Processor counts from the sysfs topology.
struct CpuTopology {
    std::uint32_t packages = 0;  // distinct physical_package_id values
    std::uint32_t cores = 0;     // distinct (physical_package_id, core_id) pairs
    std::uint32_t logical = 0;   // online processors (those with a topology folder)

    friend bool operator==(const CpuTopology&, const CpuTopology&) = default;
};

/// The topology of the processors listed in `cpu_folder` (/sys/devices/system/cpu): every
/// cpuN/topology folder with a readable physical_package_id and core_id. A package ID of -1
/// (firmware without one) counts as package 0. None when no processor has a topology.
std::optional<CpuTopology> read_cpu_topology(const std::filesystem::path& cpu_folder);

/// The adapter availability code a sysfs device folder stands for: its PCI "enable" file says 1
/// (running, 3) or 0 (off line, 8); without that file a bound driver counts as running; anything
/// else is unknown (2).
std::uint16_t availability_from_sysfs(const std::filesystem::path& device_folder);

/// "<vendor> <device>" of a PCI ID pair from the text of a pci.ids database, the device part
/// left out when the vendor is known and the device is not; none when the vendor is unknown.
std::optional<std::string> pci_name(std::string_view pci_ids, std::uint16_t vendor,
                                    std::uint16_t device);

/// One GpuInfo per DRM card (`drm_class`/cardN, in N's order; connectors and render nodes are
/// not cards):
/// - name: the PCI IDs looked up in the first of `pci_id_files` that can be read; without an
///   entry "PCI vvvv:dddd", followed by " (<driver>)" when a driver is bound; a card that is not
///   on PCI gives its driver's name, or "Unknown";
/// - state: availability_from_sysfs of the card's device, mapped by gpu_state_from_availability;
/// - video_ram_bytes: the device's mem_info_vram_total where the driver exposes it, capped at
///   the largest 32-bit value; 0 otherwise.
/// An unreadable class folder is an empty list.
std::vector<GpuInfo> read_gpus(const std::filesystem::path& drm_class,
                               const std::vector<std::filesystem::path>& pci_id_files);

/// What uname reports; read once per collection.
struct Uname {
    std::string release;  // kernel release, e.g. "6.1.0-18-amd64"
    std::string machine;  // e.g. "x86_64"
};

class LinuxSystemProfile final : public SystemProfile {
  public:
    /// Reads the files below `root` ("/" in production, a prepared folder in tests); `uname`
    /// stands in for the uname call when given. Monitors come from `display` (none listed
    /// when it is null); it must be usable from the thread that collects.
    explicit LinuxSystemProfile(std::filesystem::path root = "/",
                                std::optional<Uname> uname = std::nullopt,
                                std::shared_ptr<orvik_monitor::DisplayBackend> display = nullptr);
    /// name = NAME (or "Linux"), version = VERSION_ID (or "Unknown"), build = the kernel
    /// release (or "Unknown"), platform Linux. /etc/os-release, or /usr/lib/os-release when
    /// the former cannot be read.
    OsInfo collect_os_info() override;
    /// In this order: the processor (/proc/cpuinfo for vendor and name; counts from the sysfs
    /// topology, or from /proc/cpuinfo without one), manufacturer and model
    /// (/sys/class/dmi/id/sys_vendor and product_name, "Unknown" when absent), memory
    /// (MemTotal of /proc/meminfo, 0 when absent or not a number), graphics adapters
    /// (read_gpus over /sys/class/drm), monitors (collect_monitors over `display`).
    /// Fails with SystemFileError, after the error line "Error querying /proc/cpuinfo: ...",
    /// when /proc/cpuinfo cannot be read or lists no processor.
    std::expected<MachineInfo, SysinfoError> collect_machine_info() override;

  private:
    Uname uname() const;
    std::filesystem::path root_;
    std::optional<Uname> uname_;
    std::shared_ptr<orvik_monitor::DisplayBackend> display_;
};

}  // namespace orvik_sysinfo::os::linux_os
