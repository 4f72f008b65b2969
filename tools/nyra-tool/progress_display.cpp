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
    // A wait's line stays on screen as it was last drawn.
    std::string text = line_ == Line::Wait ? "\n" : "";
    text += fmt::format("\r[{}{}] {:5.1f}%", std::string(filled, '#'),
                        std::string(kBarWidth - filled, '.'), now / 10.0);
    line_ = now < 1000 ? Line::Bar : Line::None;
    if (line_ == Line::None) text += '\n';
    return text;
}

std::string ProgressDisplay::wait(const nyra::device::Wait& wait) {
    // A wait that ends within its first second (a monitor found at the first look) shows nothing.
    if (wait.elapsed < std::chrono::seconds(1)) return {};
    const auto& last = wait_shown_;
    // Another wait: another kind, another monitor, or the same kind begun again.
    const bool another = !last || last->what != wait.what || last->serial != wait.serial ||
                         wait.elapsed < last->elapsed;
    if (!terminal_) {
        if (!another && wait.elapsed / 10 <= last->elapsed / 10) return {};
        wait_shown_ = wait;
        return nyra::device::to_string(wait) + "\n";
    }
    if (!another && wait.elapsed == last->elapsed) return {};
    // The bar, or another wait's line, stays on screen as it was last drawn; the same wait's
    // line only grows, so redrawing it in place leaves nothing of the old one.
    std::string text = line_ == Line::Bar || (line_ == Line::Wait && another) ? "\n" : "";
    text += '\r' + nyra::device::to_string(wait);
    wait_shown_ = wait;
    line_ = Line::Wait;
    return text;
}

std::string ProgressDisplay::interrupt() {
    if (line_ == Line::None) return {};
    line_ = Line::None;
    return "\n";
}

}  // namespace nyra_tool
