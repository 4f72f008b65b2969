#pragma once

#include <string>

namespace orvik_logger::detail {

/// File stem of the running executable ("nyra-integrity" for .../nyra-integrity.exe);
/// "app" when it cannot be determined.
std::string executable_stem();

}  // namespace orvik_logger::detail
