// nyra-tool events: the display events of the real host, or of the emulated bench that
// NYRA_SIMULATOR selects, one line each as they arrive.

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nyra_sim/bench.hpp>
#include <nyra_sim/state.hpp>
#include <orvik_core/clock.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/events.hpp>
#include <orvik_monitor/platform.hpp>

#include "commands.hpp"
#include "platform.hpp"

namespace nyra_tool {

namespace {

int usage_error(std::string_view message) {
    fmt::print(stderr, "nyra-tool: {}\nTry 'nyra-tool --help'.\n", message);
    return kExitUsage;
}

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

// Starts the host's notification sources; what they cannot watch goes to standard error.
void start_host_sources(orvik_monitor::DisplayEventListener& listener) {
    orvik_logger::ScopedCapture capture;
    listener.attach_source(orvik_monitor::start_platform_event_sources(
        listener, orvik_monitor::process_environment()));
    for (const auto& line : capture.lines()) {
        if (line.level <= orvik_logger::Level::Info &&
            line.target.starts_with("orvik_monitor::linux")) {
            fmt::print(stderr, "nyra-tool: {}\n", line.message);
        }
    }
}

}  // namespace

int events(Args args) {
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

    const char* simulator = std::getenv(std::string(nyra::sim::kSimulatorVariable).c_str());
    orvik_core::Clock& clock = orvik_core::steady_clock();
    StopSignals signals;  // before the listener's and the sources' threads start

    // Declared before the bench so that it outlives the host announcing to it.
    orvik_monitor::DisplayEventListener listener(clock);
    auto bench = nyra::sim::Bench::from_environment(
        simulator, clock, std::getenv(std::string(nyra::sim::kStateVariable).c_str()));
    if (!bench) {
        fmt::print(stderr, "nyra-tool: {}\n", nyra::sim::to_string(bench.error()));
        return kExitFailed;
    }
    listener.add_callback([](orvik_monitor::DisplayEvent event) {
        fmt::print("{} {}\n", timestamp(), orvik_monitor::debug(event));
        std::fflush(stdout);
    });
    std::string where = "the real host";
    orvik_monitor::sim::SimHost::Subscription announcing;
    if (*bench) {
        announcing = (*bench)->host()->announce_to(listener);
        where = fmt::format("the emulated bench ({})", simulator);
    } else {
        start_host_sources(listener);
    }
    fmt::print("Listening for display events on {}; Ctrl-C ends.\n", where);
    std::fflush(stdout);

    signals.wait(clock, limit);
    return kExitOk;
}

}  // namespace nyra_tool
