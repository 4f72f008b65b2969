#pragma once
// The diagnostics generate_report puts in the archive, for callers that assemble a Reporter of
// their own. Log targets "salvex_reporter::diagnostics" and the module of each diagnostic.

#include <functional>
#include <memory>

#include "salvex_reporter/reporter.hpp"

namespace salvex_reporter::diagnostics {

/// Runs the hardware-report program so that it writes <home>/<entry name> (its standard output
/// goes there, or the path is its last argument), waits for it at most the program's time-out,
/// reads the file and deletes it. Fails with DiagnosisError (no home folder, unsuccessful exit,
/// time-out) or IO (cannot start, no report written, cannot read or delete); each failure has
/// its error line. Target "salvex_reporter::diagnostics::os_system_profile".
std::unique_ptr<Diagnostic> os_system_profile(ReportProgram program);

/// "Logs": folder entry "Logs" with every "<application>*.log" of the log folder
/// (<local app data>/<organisation>/<application>), in name order. Target
/// "salvex_reporter::diagnostics::logs".
std::unique_ptr<Diagnostic> logs();

/// "SystemProfile": file entry "system-profile.json", {"os": ..., "machine": ...} as the reports
/// write them, indented by two blanks. A machine profile that cannot be collected fails the
/// diagnostic with DiagnosisError (the reason is logged).
std::unique_ptr<Diagnostic> system_profile_json(
    std::function<std::unique_ptr<orvik_sysinfo::SystemProfile>()> make_profile);

/// "Monitor EDIDs": folder entry "EDID" with "<index>-<vendor>-<product>.bin" per monitor of
/// `displays` (a monitor without an EDID is an empty entry and so left out). An enumeration
/// error fails the diagnostic with DiagnosisError.
std::unique_ptr<Diagnostic> monitor_edids(std::shared_ptr<orvik_monitor::DisplayBackend> displays);

}  // namespace salvex_reporter::diagnostics
