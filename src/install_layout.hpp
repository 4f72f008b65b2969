#pragma once
// Where the tool finds its resources folder and keeps crash events waiting to be sent, in a
// bench folder and in an installed package.
//
// On a bench the tool runs in a folder that holds "resources" (firmware images, the crash
// database beside them). An installed package keeps its resources read-only where the platform
// installs them (backends/<platform>/): on Linux under <prefix>/share/nyra-integrity/resources,
// on Windows in "resources" beside the executable (the installation folder under Program
// Files, which the Start-menu entry also makes the working directory); crash events then go to
// the operator's own data folder, where they can be written.

#include <filesystem>

namespace nyra_test_gui::install_layout {

struct Layout {
    std::filesystem::path resources;
    std::filesystem::path crash_database;
};

/// Where an installed package keeps its resources: "<prefix>/share/nyra-integrity/resources"
/// for an executable in "<prefix>/bin" on Linux, "<folder>/resources" for an executable in
/// "<folder>" on Windows.
std::filesystem::path installed_resources(const std::filesystem::path& executable);

/// `working_dir`/resources with its crash database "resources/.sentry-native" when that folder
/// holds "firmware"; otherwise the installed resources when they hold "firmware", with the crash
/// database in `user_data_folder`/crash-events; otherwise `working_dir`/resources again (the
/// tool then tells the operator the resources are missing). Reads only the file system.
Layout resolve(const std::filesystem::path& working_dir, const std::filesystem::path& executable,
               const std::filesystem::path& user_data_folder);

/// `layout` when its crash database folder exists or can be made; otherwise (resources in a
/// folder the operator cannot write, such as an installation under Program Files) the same
/// layout with the crash database in `user_data_folder`/crash-events.
Layout with_writable_crash_database(Layout layout, const std::filesystem::path& user_data_folder);

}  // namespace nyra_test_gui::install_layout
