#include "progress_display.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace nyra_tool {

namespace {

// Tenths of a percent, 0..1000, rounded down so that 100 % shows only when it is reached.
int tenths(float percent) {
    if (std::isnan(percent)) return 0;
    const double clamped = std::clamp(static_cast<double>(percent), 0.0, 100.0);
    return static_cast<int>(std::floor(clamped * 10.0 + 1e-6));
}

}  // namespace

std::string ProgressDisplay::update(float percent) {
    const int now = tenths(percent);
    if (!terminal_) {
        const int step = now / 100 * 100;  // whole tens of percent, in tenths
        if (shown_ && step <= *shown_) return {};
        shown_ = step;
        return fmt::format("firmware update: {}%\n", step / 10);
    }
    if (shown_ && now <= *shown_) return {};
    shown_ = now;
    const auto filled = static_cast<std::size_t>(now) * kBarWidth / 1000;
    std::string text = fmt::format("\r[{}{}] {:5.1f}%", std::string(filled, '#'),
                                   std::string(kBarWidth - filled, '.'), now / 10.0);
    line_open_ = now < 1000;
    if (!line_open_) text += '\n';
    return text;
}

std::string ProgressDisplay::interrupt() {
    if (!line_open_) return {};
    line_open_ = false;
    return "\n";
}

}  // namespace nyra_tool
