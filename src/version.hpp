#pragma once
// Constants of the build.

#include <string>

#include <fmt/format.h>

namespace nyra_test_gui {

inline constexpr const char* kAppName = "Nyra Integrity";
inline constexpr const char* kRelease = "0.21.8";
inline constexpr const char* kAppIdentifier = "nyra-integrity";

/// "Nyra Integrity v0.21.8".
inline std::string version_line() {
    return fmt::format("{} v{}", kAppName, kRelease);
}

}  // namespace nyra_test_gui
