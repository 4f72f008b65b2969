#pragma once
// The one box start-up shows before any window exists.

namespace nyra_test_gui::ui {

/// Modal "Error" box with an OK button and the error icon saying that the "resources" folder
/// is missing. Creates the application object for the duration of the box when none exists.
/// Returns when the operator has pressed OK, or when Ctrl-C or SIGTERM closes the box.
void show_missing_resources_box();

}  // namespace nyra_test_gui::ui
