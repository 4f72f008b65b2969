#pragma once
// Why the machine profile could not be read.

#include <string>

namespace orvik_sysinfo {

struct SysinfoError {
    enum class Kind {
        WmiError,         // Windows management instrumentation failed; text: its error
        MonitorError,     // the monitor enumeration failed; text: the monitor error
        SystemFileError,  // a system file (Linux /proc) is unreadable or says nothing useful
    };
    Kind kind = Kind::SystemFileError;
    std::string text;

    friend bool operator==(const SysinfoError&, const SysinfoError&) = default;
};

/// "Error with WMI API: ...", "Error with monitor API: ...",
/// "Error reading system information: ...".
std::string to_string(const SysinfoError& e);
/// WmiError("..."), MonitorError("..."), SystemFileError("...").
std::string debug(const SysinfoError& e);

}  // namespace orvik_sysinfo
