#include "platform_texts.hpp"

namespace nyra_test_gui::ui {

const char* const kReportOpensText =
    "Report generated. It will be opened in the Windows file explorer";

// Every Windows has Segoe UI. Without it (under Wine) the toolkit's choice for a missing family
// is a serif or symbol face, wider than the layouts allow: Tahoma where the system has it, else
// the host's DejaVu Sans, which Wine offers among the host's fonts (Wine 8's own Tahoma is not
// offered; Liberation Sans, narrower, loses its capital I at the list's size under Wine).
const char* const kFallbackFontFamilies[] = {"Tahoma", "DejaVu Sans", nullptr};

}  // namespace nyra_test_gui::ui
