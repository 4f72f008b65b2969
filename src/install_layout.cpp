/*
 * Picks the resources folder by probing candidates for a "firmware" subfolder, and settles where
 * the crash database goes: beside bench resources, or in the operator's data folder.
 */
#include "install_layout.hpp"

#include <system_error>

namespace nyra_test_gui::install_layout {

namespace fs = std::filesystem;

Layout resolve(const fs::path& working_dir, const fs::path& executable,
               const fs::path& user_data_folder) {
    // Passing an error code keeps is_directory from throwing, so a folder that cannot be examined
    // counts as absent and the next choice is tried.
    std::error_code ec;
    const fs::path local = working_dir / "resources";
    if (fs::is_directory(local / "firmware", ec)) return {local, local / ".sentry-native"};
    if (!executable.empty()) {
        const fs::path installed = installed_resources(executable);
        if (fs::is_directory(installed / "firmware", ec)) {
            return {installed, user_data_folder / "crash-events"};
        }
    }
    return {local, local / ".sentry-native"};
}

Layout with_writable_crash_database(Layout layout, const fs::path& user_data_folder) {
    std::error_code ec;
    fs::create_directories(layout.crash_database, ec);
    if (!ec && fs::is_directory(layout.crash_database, ec)) return layout;
    layout.crash_database = user_data_folder / "crash-events";
    return layout;
}

}  // namespace nyra_test_gui::install_layout
