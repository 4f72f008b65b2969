#pragma once
// The Linux collector and the parsers of the text files it reads. The parsers take the files'
// contents, so they can be checked without the machine they describe.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "orvik_sysinfo/system_profile.hpp"

namespace orvik_sysinfo::os::linux_os {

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

/// What uname reports; read once per collection.
struct Uname {
    std::string release;  // kernel release, e.g. "6.1.0-18-amd64"
    std::string machine;  // e.g. "x86_64"
};

class LinuxSystemProfile final : public SystemProfile {
  public:
    /// Reads the files below `root` ("/" in production, a prepared folder in tests); `uname`
    /// stands in for the uname call when given.
    explicit LinuxSystemProfile(std::filesystem::path root = "/",
                                std::optional<Uname> uname = std::nullopt);
    /// name = NAME (or "Linux"), version = VERSION_ID (or "Unknown"), build = the kernel
    /// release (or "Unknown"), platform Linux.
    OsInfo collect_os_info() override;
    /// Fails with SystemFileError when /proc/cpuinfo cannot be read or lists no processor.
    std::expected<MachineInfo, SysinfoError> collect_machine_info() override;

  private:
    Uname uname() const;
    std::filesystem::path root_;
    std::optional<Uname> uname_;
};

}  // namespace orvik_sysinfo::os::linux_os
