#pragma once
// Where the tool finds its resources folder and keeps crash events waiting to be sent, in a
// bench folder and in an installed package.
//
// On a bench the tool runs in a folder that holds "resources" (firmware images, the crash
// database beside them). An installed package has no such folder in the operator's working
// directory: its resources sit read-only under <prefix>/share/nyra-integrity/resources, and
// crash events go to the operator's own data folder instead.

#include <filesystem>

namespace nyra_test_gui::install_layout {

struct Layout {
    std::filesystem::path resources;
    std::filesystem::path crash_database;
};

/// "<prefix>/share/nyra-integrity/resources" for an executable in "<prefix>/bin".
std::filesystem::path installed_resources(const std::filesystem::path& executable);

/// `working_dir`/resources with its crash database "resources/.sentry-native" when that folder
/// holds "firmware"; otherwise the installed resources when they hold "firmware", with the crash
/// database in `user_data_folder`/crash-events; otherwise `working_dir`/resources again (the
/// tool then tells the operator the resources are missing). Reads only the file system.
Layout resolve(const std::filesystem::path& working_dir, const std::filesystem::path& executable,
               const std::filesystem::path& user_data_folder);

}  // namespace nyra_test_gui::install_layout
