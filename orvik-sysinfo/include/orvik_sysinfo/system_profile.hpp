#pragma once
// The host's profile as the reports carry it. Each call gathers everything afresh; nothing is
// cached. Called on the thread that builds a report (the device worker); may block for as
// long as the platform's sources take to answer.

#include <expected>
#include <memory>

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

/// The collector of the platform the tool was built for.
///
/// On Linux this is a light collector: operating system from os-release and uname, machine
/// vendor and model from the DMI folder, processor from /proc/cpuinfo, memory from
/// /proc/meminfo; graphics adapters and monitors are reported as empty lists until the full
/// collector (adapters, monitors and their DDC/CI probe) is written.
std::unique_ptr<SystemProfile> platform_system_profile();

}  // namespace orvik_sysinfo
