#pragma once
// Texts of the window that name something of the platform it runs on. Each platform folder
// (backends/<platform>/) gives its own; the rest of the window never names a platform.

namespace nyra_test_gui::ui {

/// The "Report" box after "Get diagnostics report": the archive's folder is about to open in
/// the platform's file manager.
extern const char* const kReportOpensText;

/// Font families to try after "Segoe UI" where it is missing (none where the platform's own
/// font matching finds a sans-serif font by itself, as fontconfig does). Null-terminated.
extern const char* const kFallbackFontFamilies[];

}  // namespace nyra_test_gui::ui
