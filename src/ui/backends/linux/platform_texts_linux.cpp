#include "platform_texts.hpp"

namespace nyra_test_gui::ui {

// The folder is opened with xdg-open, in whichever file manager the desktop has.
const char* const kReportOpensText = "Report generated. It will be opened in the file manager";

const char* const kFallbackFontFamilies[] = {nullptr};

}  // namespace nyra_test_gui::ui
