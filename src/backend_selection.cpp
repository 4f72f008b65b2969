#include "backend_selection.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/platform.hpp>

namespace nyra_test_gui {

namespace {

constexpr const char* kTarget = "nyra_test_gui::backend_selection";

Backends real_backends(const RealBackendMakers& real, orvik_core::Clock& clock,
                       const char* clock_mode) {
    Backends b;
    b.description = "the real host";
    b.clock = &clock;
    if (clock_mode != nullptr && *clock_mode != '\0') {
        ORVIK_WARN(kTarget, "Ignoring {}={}: the real host always runs on the real clock",
                   nyra::sim::kClockVariable, clock_mode);
    }
    if (real.display) b.display = real.display();
    if (real.hid) {
        auto hid = real.hid();
        if (hid) {
            b.hid = std::move(*hid);
        } else {
            ORVIK_ERROR(kTarget, "The HID library cannot be started: {}",
                        nyra::hid::to_string(hid.error()));
        }
    }
    return b;
}

}  // namespace

RealBackendMakers platform_backend_makers(orvik_monitor::EnvironmentLookup environment,
                                          orvik_core::Clock& clock) {
    RealBackendMakers makers;
    makers.display = [environment = std::move(environment), &clock] {
        return orvik_monitor::make_platform_backend(environment, clock);
    };
    makers.hid = [] { return nyra::hid::make_hidapi(); };
    return makers;
}

std::expected<Backends, std::string> select_backends(const char* simulator,
                                                     orvik_core::Clock& clock,
                                                     const RealBackendMakers& real,
                                                     const char* clock_mode) {
    auto bench = nyra::sim::Bench::from_environment(simulator, clock, nullptr, clock_mode);
    if (!bench) return std::unexpected(nyra::sim::to_string(bench.error()));
    if (!*bench) return real_backends(real, clock, clock_mode);
    Backends b;
    b.bench = std::move(**bench);
    b.display = b.bench->host();
    b.hid = b.bench->hid();
    b.clock = &b.bench->clock();
    b.description = fmt::format("the emulated bench: {}", simulator);
    if (b.bench->clock_mode() == nyra::sim::ClockMode::Virtual) b.description += " (virtual clock)";
    return b;
}

Backends start_backends(const char* simulator, orvik_core::Clock& clock,
                        const RealBackendMakers& real, std::FILE* complaints,
                        const char* clock_mode) {
    auto selected = select_backends(simulator, clock, real, clock_mode);
    if (!selected) {
        ORVIK_ERROR(kTarget, "{}; using the real host", selected.error());
        fmt::print(complaints, "{}; using the real host\n", selected.error());
        std::fflush(complaints);
        selected = real_backends(real, clock, nullptr);
    }
    ORVIK_INFO(kTarget, "Using {}", selected->description);
    return std::move(*selected);
}

}  // namespace nyra_test_gui
