// Time to collect the system profile the reports carry: on this machine (its own sources, with
// and without its display backend's monitors) and on an emulated bench of 8 HDMI units, each
// behind a monitor that is asked for its capabilities and six VCP codes. The emulated units
// answer at once; on real monitors every DDC/CI exchange adds the 40-50 ms the protocol waits.
// Wall-clock time: a collection mostly waits on files and, on real monitors, on DDC/CI.
// Counters: the monitors and graphics adapters one collection listed. The repeated-report figure
// is the kept profile (CachedSystemProfile) that the report sink asks once per report.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <nyra_sim/bench.hpp>
#include <orvik_core/clock.hpp>
#include <orvik_monitor/ddc_trace.hpp>
#include <orvik_monitor/platform.hpp>

#include "orvik_sysinfo/cached_profile.hpp"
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

// The emulated units answer at once; "vcp_reads" counts the Get VCP Feature exchanges one
// collection made (the capabilities requests come on top). On a real monitor each read waits at
// least 40 ms for the reply.
void run_on_bench(benchmark::State& state, bool kept) {
    orvik_core::VirtualClock clock;
    auto bench = nyra::sim::Bench::from_scenario(eight_hdmi_units(), clock);
    if (!bench) {
        state.SkipWithError(nyra::sim::to_string(bench.error()).c_str());
        return;
    }
    std::unique_ptr<orvik_sysinfo::SystemProfile> profile =
        std::make_unique<orvik_sysinfo::os::linux_os::LinuxSystemProfile>("/", std::nullopt,
                                                                          bench->host());
    if (kept) {
        // As the report sink uses it: repeated reports within the minute reuse the machine part.
        profile = std::make_unique<orvik_sysinfo::CachedSystemProfile>(
            std::move(profile), orvik_sysinfo::display_signature(bench->host(), clock), clock);
        (void)profile->collect();  // the first report of the run
    }
    std::atomic<std::uint64_t> reads{0};
    orvik_monitor::set_ddc_tracer([&reads](const orvik_monitor::DdcTraceEvent& event) {
        if (event.direction == orvik_monitor::DdcTraceEvent::Direction::Read) ++reads;
    });
    run(state, *profile);
    orvik_monitor::set_ddc_tracer({});
    state.counters["vcp_reads"] =
        static_cast<double>(reads.load()) /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_EmulatedBenchOf8Monitors(benchmark::State& state) {
    run_on_bench(state, false);
}
BENCHMARK(BM_EmulatedBenchOf8Monitors)->Unit(benchmark::kMillisecond)->UseRealTime();

// Error reports every 500 ms while a unit keeps failing to open: the kept profile.
void BM_EmulatedBenchOf8MonitorsRepeatedReport(benchmark::State& state) {
    run_on_bench(state, true);
}
BENCHMARK(BM_EmulatedBenchOf8MonitorsRepeatedReport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
