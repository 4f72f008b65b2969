/*
 * Turns three environment values into one Backends object, which holds either the emulated bench
 * with its host and HID library or the real display and HID backends. process_backends reads the
 * values and prepares the makers, then goes through start_backends or straight to select_backends,
 * depending on how a bad value is to be treated. The makers run only after the real host has been
 * chosen, so selecting the bench does not call them. follow_display_events takes the finished
 * choice and connects a listener to the matching source.
 */
#include "backend_selection.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nyra_sim/bench_clock.hpp>
#include <nyra_sim/state.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/platform.hpp>
#include <orvik_monitor/sim_host.hpp>

namespace nyra_test_gui {

namespace {

constexpr const char* kTarget = "nyra_test_gui::backend_selection";

// The pointer leads into `value` itself, so the string must stay alive and unchanged while the
// pointer is in use.
const char* or_null(const std::string& value) {
    return value.empty() ? nullptr : value.c_str();
}

// getenv needs a terminated string, which a string_view does not promise, hence the copy of the
// name. The value is copied too, because a later change to the environment may invalidate getenv's
// pointer.
std::string variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::string() : std::string(value);
}

/// Keeps the bench's announcements flowing to the listener for as long as the listener runs:
/// the listener stops its sources, and with them this subscription, before its own thread.
class BenchAnnouncements final : public orvik_monitor::EventSource {
  public:
    explicit BenchAnnouncements(orvik_monitor::sim::SimHost::Subscription subscription)
        : subscription_(std::move(subscription)) {}

  private:
    orvik_monitor::sim::SimHost::Subscription subscription_;
};

Backends real_backends(const RealBackendMakers& real, orvik_core::Clock& clock,
                       const std::string& clock_mode) {
    Backends b;
    b.description = "the real host";
    b.clock = &clock;
    if (!clock_mode.empty()) {
        const auto why = fmt::format("{}={}: the real host always runs on the real clock",
                                     nyra::sim::kClockVariable, clock_mode);
        ORVIK_WARN(kTarget, "Ignoring {}", why);
        b.warnings.push_back("ignoring " + why);
    }
    // Calling an empty std::function would throw, so a maker left out simply leaves its backend
    // null.
    if (real.display) b.display = real.display();
    if (real.hid) {
        auto hid = real.hid();
        if (hid) {
            b.hid = std::move(*hid);
        } else {
            // A HID failure is recorded rather than returned, so the display backend stays usable
            // without it.
            const auto why = nyra::hid::to_string(hid.error());
            ORVIK_ERROR(kTarget, "The HID library cannot be started: {}", why);
            b.hid_problem = fmt::format("the HID library cannot be started: {}", why);
        }
    }
    return b;
}

}  // namespace

BackendVariables BackendVariables::of_process() {
    // The order must match the fields simulator, state, clock: all are strings, so a swap would
    // still compile.
    return {variable(nyra::sim::kSimulatorVariable), variable(nyra::sim::kStateVariable),
            variable(nyra::sim::kClockVariable)};
}

RealBackendMakers platform_backend_makers(orvik_monitor::EnvironmentLookup environment,
                                          orvik_core::Clock& clock) {
    RealBackendMakers makers;
    makers.display = [environment = std::move(environment), &clock] {
        return orvik_monitor::make_platform_backend(environment, clock);
    };
    makers.hid = [] { return nyra::hid::make_hidapi(); };
    return makers;
}

std::expected<Backends, std::string> select_backends(const BackendVariables& variables,
                                                     orvik_core::Clock& clock,
                                                     const RealBackendMakers& real) {
    auto bench = nyra::sim::Bench::from_environment(
        or_null(variables.simulator), clock, or_null(variables.state), or_null(variables.clock));
    if (!bench) return std::unexpected(nyra::sim::to_string(bench.error()));
    // There are two levels here: the outer one held an error, and an empty inner one means that no
    // simulator was named.
    if (!*bench) {
        auto b = real_backends(real, clock, variables.clock);
        ORVIK_INFO(kTarget, "Using {}", b.description);
        return b;
    }
    Backends b;
    // Moved first, because `bench` is moved-from afterwards and everything below must ask b.bench.
    b.bench = std::move(**bench);
    b.display = b.bench->host();
    b.hid = b.bench->hid();
    b.clock = &b.bench->clock();
    b.description = fmt::format("the emulated bench ({})", variables.simulator);
    // With the simulator "usbc" the text becomes "the emulated bench (usbc) on the virtual clock".
    if (b.bench->clock_mode() == nyra::sim::ClockMode::Virtual)
        b.description += " on the virtual clock";
    if (!variables.state.empty()) {
        ORVIK_INFO(kTarget, "Using {}, its units kept in {}", b.description, variables.state);
    } else {
        ORVIK_INFO(kTarget, "Using {}", b.description);
    }
    return b;
}

Backends start_backends(const BackendVariables& variables, orvik_core::Clock& clock,
                        const RealBackendMakers& real, std::FILE* complaints) {
    auto selected = select_backends(variables, clock, real);
    if (selected) return std::move(*selected);
    ORVIK_ERROR(kTarget, "{}; using the real host", selected.error());
    fmt::print(complaints, "{}; using the real host\n", selected.error());
    std::fflush(complaints);
    // The clock value is left out on purpose, so this fallback adds no warning about an ignored
    // clock.
    auto b = real_backends(real, clock, {});
    ORVIK_INFO(kTarget, "Using {}", b.description);
    return b;
}

std::expected<Backends, std::string> process_backends(orvik_core::Clock& clock,
                                                      BadBackendValue on_bad_value) {
    const auto variables = BackendVariables::of_process();
    auto real = platform_backend_makers(orvik_monitor::process_environment(), clock);
    if (on_bad_value == BadBackendValue::UseRealHost)
        return start_backends(variables, clock, real, stderr);
    return select_backends(variables, clock, real);
}

void follow_display_events(const Backends& backends,
                           orvik_monitor::DisplayEventListener& listener) {
    // The bench is tested first because its host also fills `display`; the other order would
    // attach the platform's sources to a bench run.
    if (backends.bench) {
        listener.attach_source(
            std::make_unique<BenchAnnouncements>(backends.bench->host()->announce_to(listener)));
    } else if (backends.display) {
        listener.attach_source(orvik_monitor::start_platform_event_sources(
            listener, orvik_monitor::process_environment()));
    }
}

}  // namespace nyra_test_gui
