#include <system_error>

#include "orvik_core/executable.hpp"

namespace orvik_core {

std::filesystem::path executable_path() {
    std::error_code ec;
    // The kernel names the running executable here.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return path;
}

}  // namespace orvik_core
