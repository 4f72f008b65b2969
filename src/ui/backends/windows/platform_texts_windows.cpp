#include "platform_texts.hpp"

namespace nyra_test_gui::ui {

const char* const kReportOpensText =
    "Report generated. It will be opened in the Windows file explorer";

}  // namespace nyra_test_gui::ui
