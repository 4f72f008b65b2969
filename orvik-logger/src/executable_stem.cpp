/*
 * Takes the stem of the path orvik_core reports, or "app" when that is empty.
 */
#include "executable_stem.hpp"

#include "orvik_core/executable.hpp"

namespace orvik_logger::detail {

std::string executable_stem() {
    const auto stem = orvik_core::executable_path().stem();
    return stem.empty() ? "app" : stem.string();
}

}  // namespace orvik_logger::detail
