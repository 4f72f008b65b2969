#pragma once
// What the stand-in hardware-report program does differently on each platform
// (backends/<platform>/).

#include <string>
#include <vector>

namespace fake_report_program {

/// The program's arguments, the program's own name first, as UTF-8 (on Windows from the wide
/// command line); standard output left without line-end translation.
std::vector<std::string> arguments(int argc, char** argv);

/// Starts this program again with the one argument "hang"; its process id, or 0.
long start_hanging_copy(const std::string& self);

}  // namespace fake_report_program
