/*
 * Reports, in whole seconds, how long a wait has lasted while it is still going on. A WaitReporter
 * notes its start time when built; sleep_for() splits a pause into steps, and tick() passes each
 * new second to the callback.
 */
#include "nyra/device/progress.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>

namespace nyra::device {

namespace {

using namespace std::chrono_literals;

std::string_view what_text(WaitFor what) {
    switch (what) {
        case WaitFor::Restart:
            return "Waiting for the unit to restart";
        case WaitFor::DisplayChange:
            return "Waiting for the unit to come back after the display-mode change";
        case WaitFor::DisplaySettle:
            return "Waiting for the display to settle";
        case WaitFor::StableScreen:
            return "Waiting for the screen to stay stable";
        case WaitFor::Monitor:
            return "Looking for monitor";
        case WaitFor::AnyMonitor:
            return "Looking for a Nyra monitor";
    }
    // Reached only by a value outside the enumerators.
    return "Waiting";
}

}  // namespace

FirmwareProgress default_progress() {
    return [](float percent) {
        ORVIK_INFO(kDeviceLogTarget, "Firmware update progress: {:.1f}%", percent);
    };
}

std::string to_string(const Wait& wait) {
    std::string text(what_text(wait.what));
    // The serial as the screen checks' results name it ("Found monitor: 0x00002710").
    if (wait.what == WaitFor::Monitor) text += fmt::format(" {:#010x}", wait.serial);
    text += fmt::format(": {} s", wait.elapsed.count());
    // With a limit the text reads, for example, "Looking for a Nyra monitor: 3 s of 30 s".
    if (wait.limit) text += fmt::format(" of {} s", wait.limit->count());
    return text;
}

WaitReporter::WaitReporter(orvik_core::Clock& clock, WaitProgress progress, WaitFor what,
                           std::optional<std::chrono::seconds> limit, std::uint32_t serial)
    : clock_(clock),
      progress_(std::move(progress)),
      wait_{what, 0s, limit, serial},
      start_(clock.now()) {}

void WaitReporter::tick() {
    if (!progress_) return;
    const auto elapsed = std::chrono::floor<std::chrono::seconds>(clock_.now() - start_);
    // told_ starts empty, so 0 s is reported too; later calls within the same second are dropped.
    if (told_ && elapsed <= *told_) return;
    told_ = elapsed;
    wait_.elapsed = elapsed;
    progress_(wait_);
}

void WaitReporter::sleep_for(orvik_core::Duration d) {
    if (!progress_) {
        clock_.sleep_for(d);
        return;
    }
    const orvik_core::Instant deadline = clock_.now() + d;
    for (;;) {
        tick();
        const orvik_core::Instant now = clock_.now();
        if (now >= deadline) return;
        // Wake-ups are aligned to start_, not to this call: a 2.5 s sleep begun at 0.4 s wakes at
        // 1, 2 and 2.9 s.
        const auto next_second =
            start_ + std::chrono::floor<std::chrono::seconds>(now - start_) + 1s;
        clock_.sleep_for(std::min(next_second, deadline) - now);
    }
}

}  // namespace nyra::device
