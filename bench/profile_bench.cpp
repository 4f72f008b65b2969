// Time to collect the system profile the reports carry: on this machine (its own sources, with
// and without its display backend's monitors) and on an emulated bench of 8 HDMI units, each
// behind a monitor that is asked for its capabilities and six VCP codes. The emulated units
// answer at once; on real monitors every DDC/CI exchange adds the 40-50 ms the protocol waits.
// Wall-clock time: a collection mostly waits on files and, on real monitors, on DDC/CI.
// Counters: the monitors and graphics adapters one collection listed.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <nyra_sim/bench.hpp>
#include <orvik_core/clock.hpp>
#include <orvik_monitor/platform.hpp>

#include "orvik_sysinfo/linux.hpp"
#include "orvik_sysinfo/system_profile.hpp"

namespace {

void run(benchmark::State& state, orvik_sysinfo::SystemProfile& profile) {
    std::size_t monitors = 0;
    std::size_t gpus = 0;
    for (auto _ : state) {
        auto collected = profile.collect();
        if (!collected) {
            state.SkipWithError(to_string(collected.error()).c_str());
            return;
        }
        monitors = collected->machine.monitors.size();
        gpus = collected->machine.gpus.size();
        benchmark::DoNotOptimize(collected);
    }
    state.counters["monitors"] = static_cast<double>(monitors);
    state.counters["gpus"] = static_cast<double>(gpus);
}

void BM_ThisMachineWithoutMonitors(benchmark::State& state) {
    auto profile = orvik_sysinfo::platform_system_profile(nullptr);
    run(state, *profile);
}
BENCHMARK(BM_ThisMachineWithoutMonitors)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThisMachine(benchmark::State& state) {
    auto display = orvik_monitor::make_platform_backend(orvik_monitor::process_environment(),
                                                        orvik_core::steady_clock());
    auto profile = orvik_sysinfo::platform_system_profile(display);
    run(state, *profile);
}
BENCHMARK(BM_ThisMachine)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string eight_hdmi_units() {
    std::string units;
    for (int i = 1; i <= 8; ++i) {
        if (i > 1) units += ",";
        units += R"({"kind": "hdmi", "monitor": "HDMI-)" + std::to_string(i) +
                 R"(", "name": "Nyra )" + std::to_string(i) + R"(", "serial": )" +
                 std::to_string(10000 + i) + "}";
    }
    return R"({"ddc": [)" + units + "]}";
}

void BM_EmulatedBenchOf8Monitors(benchmark::State& state) {
    orvik_core::VirtualClock clock;
    auto bench = nyra::sim::Bench::from_scenario(eight_hdmi_units(), clock);
    if (!bench) {
        state.SkipWithError(nyra::sim::to_string(bench.error()).c_str());
        return;
    }
    orvik_sysinfo::os::linux_os::LinuxSystemProfile profile("/", std::nullopt, bench->host());
    run(state, profile);
}
BENCHMARK(BM_EmulatedBenchOf8Monitors)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
