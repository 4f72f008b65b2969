// The hardware report on Windows: the DirectX diagnostic tool's XML report of the whole machine
// (/dontskip: nothing left out, even what made it fail before; /whql:off: the drivers'
// signatures are not checked, which takes long). It writes the file named after /x itself.
// Folders open in the file explorer.

#include "salvex_reporter/reporter.hpp"

namespace salvex_reporter {

ReportProgram platform_report_program() {
    return ReportProgram{"dxdiag",
                         {"/dontskip", "/whql:off", "/x"},
                         ReportProgram::Output::FileArgument,
                         "OsSystemProfile (dxdiag)",
                         "dxdiag.xml",
                         "dxdiag",
                         kReportProgramTimeout};
}

std::string platform_folder_opener() {
    return "explorer";
}

}  // namespace salvex_reporter
