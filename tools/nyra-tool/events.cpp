// nyra-tool events: the display events of the real host, or of the emulated bench that
// NYRA_SIMULATOR selects, one line each as they arrive.

#include <charconv>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <orvik_core/clock.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/events.hpp>

#include "commands.hpp"
#include "console.hpp"
#include "platform.hpp"
#include "tool_backends.hpp"

namespace nyra_tool {

namespace {

// "--for SECONDS": a positive number of seconds, fractions allowed.
std::optional<orvik_core::Duration> parse_seconds(std::string_view text) {
    double seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc{} || end != text.data() + text.size() || !(seconds > 0) || seconds > 1e9) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<orvik_core::Duration>(std::chrono::duration<double>(seconds));
}

// Local wall-clock time with milliseconds: "2026-05-04 13:45:12.345".
std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03}",
                       fmt::localtime(std::chrono::system_clock::to_time_t(now)), ms.count());
}

// Makes the listener follow the backends' display changes; what the host's notification sources
// cannot watch goes to standard error.
void follow(const nyra_test_gui::Backends& backends,
            orvik_monitor::DisplayEventListener& listener) {
    orvik_logger::ScopedCapture capture;
    nyra_test_gui::follow_display_events(backends, listener);
    for (const auto& line : capture.lines()) {
        if (line.level <= orvik_logger::Level::Info &&
            line.target.starts_with("orvik_monitor::linux")) {
            Console::standard().complain("nyra-tool: {}\n", line.message);
        }
    }
}

}  // namespace

int events(Args args, ToolBackends& backends) {
    std::optional<orvik_core::Duration> limit;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--for") {
            return usage_error(fmt::format("events: unknown argument '{}'", args[i]));
        }
        if (i + 1 == args.size()) return usage_error("events: --for needs a number of seconds");
        limit = parse_seconds(args[++i]);
        if (!limit) {
            return usage_error(
                fmt::format("--for needs a positive number of seconds, got '{}'", args[i]));
        }
    }

    orvik_core::Clock& clock = orvik_core::steady_clock();
    StopSignals signals;  // before the listener's, the sources' and the bench's threads start

    const auto chosen = backends.get(Console::standard());
    if (!chosen) return failure(chosen.error());
    const nyra_test_gui::Backends& b = **chosen;
    // The backends outlive the listener; the listener stops its sources (the bench's
    // announcements among them) before it goes.
    orvik_monitor::DisplayEventListener listener(clock);
    listener.add_callback([](orvik_monitor::DisplayEvent event) {
        fmt::print("{} {}\n", timestamp(), orvik_monitor::debug(event));
        std::fflush(stdout);
    });
    follow(b, listener);
    fmt::print("Listening for display events on {}; Ctrl-C ends.\n", b.description);
    std::fflush(stdout);

    signals.wait(clock, limit);
    return kExitOk;
}

}  // namespace nyra_tool
