/*
 * Finds the resources folder beside the executable: C:\App\run.exe gives C:\App\resources.
 */
#include "install_layout.hpp"

namespace nyra_test_gui::install_layout {

std::filesystem::path installed_resources(const std::filesystem::path& executable) {
    return executable.parent_path() / "resources";
}

}  // namespace nyra_test_gui::install_layout
