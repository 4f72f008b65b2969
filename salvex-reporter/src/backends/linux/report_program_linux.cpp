// The hardware report on Linux: lshw's XML. Run as an ordinary user it leaves out what only
// root may read (serial numbers, some firmware details) but still describes the buses,
// processors, memory, displays and disks.

#include "salvex_reporter/reporter.hpp"

namespace salvex_reporter {

ReportProgram platform_report_program() {
    return ReportProgram{"lshw", {"-xml"}, "OsSystemProfile (lshw)", "lshw.xml", "lshw"};
}

}  // namespace salvex_reporter
