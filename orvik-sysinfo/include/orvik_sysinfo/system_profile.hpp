#pragma once
// The host's profile as the reports carry it. Each call gathers everything afresh; nothing is
// cached (CachedSystemProfile, cached_profile.hpp, keeps the machine part between reports). Called
// on the thread that builds a report (the device worker); may block for as long as the platform's
// sources take to answer.

#include <expected>
#include <memory>

#include <orvik_monitor/backend.hpp>

#include "orvik_sysinfo/error.hpp"
#include "orvik_sysinfo/records.hpp"

namespace orvik_sysinfo {

struct Profile {
    OsInfo os;
    MachineInfo machine;

    friend bool operator==(const Profile&, const Profile&) = default;
};

class SystemProfile {
  public:
    virtual ~SystemProfile() = default;
    /// The operating system; never fails (unknown values read "Unknown").
    virtual OsInfo collect_os_info() = 0;
    /// The machine profile, or why it could not be read.
    virtual std::expected<MachineInfo, SysinfoError> collect_machine_info() = 0;
    /// Both of the above.
    std::expected<Profile, SysinfoError> collect();
};

/// The collector of the platform the tool was built for, reading the host's own sources and
/// listing the monitors of `display` (the host's display backend, or the emulated bench's
/// virtual host) with a probe of each one's DDC/CI channel. A null `display` lists no monitors.
///
/// On Linux: the operating system from os-release and uname, manufacturer and model from DMI,
/// the processor from /proc/cpuinfo and the sysfs topology, memory from /proc/meminfo, graphics
/// adapters from DRM and PCI sysfs (linux.hpp). On Windows: the operating system from the
/// registry, the rest from WMI (windows.hpp).
std::unique_ptr<SystemProfile> platform_system_profile(
    std::shared_ptr<orvik_monitor::DisplayBackend> display);

}  // namespace orvik_sysinfo
