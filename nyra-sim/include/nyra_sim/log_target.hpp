#pragma once

#include <string_view>

namespace nyra::sim {

/// Log target of everything the emulated bench logs.
inline constexpr std::string_view kLogTarget = "nyra::sim";

}  // namespace nyra::sim
