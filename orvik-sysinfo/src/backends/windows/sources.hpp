#pragma once
// The Windows collector's sources on the machine itself: COM's WMI client and the registry.

#include <windows.h>
// After windows.h:
#include <oaidl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "orvik_sysinfo/windows.hpp"

namespace orvik_sysinfo::os::windows_os {

/// The WMI locator and the registry of this machine.
std::unique_ptr<WindowsSources> system_sources();

/// A column as the instrumentation handed it over, as a neutral value: null and empty are
/// absent; strings are text; the integer types up to 64 bits are integers (an unsigned 64-bit
/// value above the signed range is absent); booleans are booleans; anything else (arrays,
/// dates, objects) is absent.
WmiValue wmi_value(const VARIANT& value);

/// How a WMI or COM error reads: the WBEM name of the instrumentation's own codes, or the
/// system's message, with the code: "WBEM_E_INVALID_QUERY (0x80041017)",
/// "Access is denied. (0x80070005)".
std::string wmi_error_text(HRESULT code);

}  // namespace orvik_sysinfo::os::windows_os
