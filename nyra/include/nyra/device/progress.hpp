#pragma once
// Firmware-update progress. Every candidate, and so every opened unit, carries a callback that
// an update calls with percentages from 0 up to exactly 100, on the updating thread, between
// rows or pages.
#include <functional>
#include <string_view>

namespace nyra::device {

inline constexpr std::string_view kDeviceLogTarget = "nyra::device";

using FirmwareProgress = std::function<void(float percent)>;

/// The callback a new candidate carries: the info line "Firmware update progress: {:.1}%"
/// (target nyra::device).
FirmwareProgress default_progress();

}  // namespace nyra::device
