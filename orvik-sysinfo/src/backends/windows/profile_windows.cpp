/*
 * Builds the Windows profile over this machine's own WMI and registry sources and hands it the
 * caller's display backend.
 */
#include "sources.hpp"

namespace orvik_sysinfo {

std::unique_ptr<SystemProfile> platform_system_profile(
    std::shared_ptr<orvik_monitor::DisplayBackend> display) {
    return std::make_unique<os::windows_os::WindowsSystemProfile>(os::windows_os::system_sources(),
                                                                  std::move(display));
}

}  // namespace orvik_sysinfo
