#pragma once
// The running program's own file, as the platform reports it (it names the log file, and the
// firmware search and the restart start from it).

#include <filesystem>

namespace orvik_core {

/// Absolute path of the running executable; empty when the platform cannot tell.
std::filesystem::path executable_path();

}  // namespace orvik_core
