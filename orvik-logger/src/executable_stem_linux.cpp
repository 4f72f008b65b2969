/*
 * Resolves the /proc/self/exe link to name the running program; an error or empty stem gives
 * "app".
 */
#include <filesystem>
#include <system_error>

#include "executable_stem.hpp"

namespace orvik_logger::detail {

std::string executable_stem() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.stem().empty()) return "app";
    return exe.stem().string();
}

}  // namespace orvik_logger::detail
