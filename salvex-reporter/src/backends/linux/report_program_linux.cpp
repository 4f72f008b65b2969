// The hardware report on Linux: lshw's XML. Run as an ordinary user it leaves out what only
// root may read (serial numbers, some firmware details) but still describes the buses,
// processors, memory, displays and disks. Folders open in whichever file manager the desktop
// has, through xdg-open.

#include "salvex_reporter/reporter.hpp"

namespace salvex_reporter {

ReportProgram platform_report_program() {
    return ReportProgram{"lshw",
                         {"-xml"},
                         ReportProgram::Output::StandardOutput,
                         "OsSystemProfile (lshw)",
                         "lshw.xml",
                         "lshw",
                         kReportProgramTimeout};
}

std::string platform_folder_opener() {
    return "xdg-open";
}

}  // namespace salvex_reporter
