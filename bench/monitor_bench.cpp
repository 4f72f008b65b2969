// One enum_monitors on each backend: the virtual host with 1 and 8 monitors, a DRM sysfs tree,
// Xvfb and Xorg with the dummy driver (servers started here; skipped when absent). Goal: under
// 1 ms per monitor. The "monitors" counter says how many one enumeration returned.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <edid/builder.hpp>

#include "orvik_monitor/display_enumerator.hpp"
#include "orvik_monitor/linux.hpp"
#include "orvik_monitor/sim_host.hpp"
#include "xrandr_server.hpp"

namespace {

using orvik_monitor::DisplayBackend;

// Keeps only the 128-byte base block of the 256-byte image. The checksum is byte 127, so it
// survives the cut. A different serial per monitor keeps the EDIDs distinct; a failed build yields
// an empty vector.
std::vector<std::uint8_t> test_edid(std::uint32_t serial) {
    edid::TestScreen screen = edid::kScreenA;
    screen.serial = serial;
    const auto image = edid::build_test_screen_edid(screen);
    return image ? std::vector<std::uint8_t>(image->begin(), image->begin() + 128)
                 : std::vector<std::uint8_t>{};
}

// Shared timed loop: callers finish their setup first, so only enum_monitors is measured. The
// first failed enumeration ends the benchmark with its error and sets no counters.
void run(benchmark::State& state, const std::shared_ptr<DisplayBackend>& backend) {
    std::size_t count = 0;
    for (auto _ : state) {
        auto monitors = orvik_monitor::enum_monitors(backend);
        if (!monitors) {
            state.SkipWithError(to_string(monitors.error()).c_str());
            return;
        }
        count = monitors->size();
        benchmark::DoNotOptimize(monitors);
    }
    state.counters["monitors"] = static_cast<double>(count);
    // The rate flag scales the count by the iterations and divides by the elapsed time; kInvert
    // turns that into seconds per monitor. With 8 monitors, 1000 iterations and 4 s, it gives 4 /
    // 8000 = 0.0005 s, or 0.5 ms.
    state.counters["per_monitor"] = benchmark::Counter(
        static_cast<double>(count),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EnumSimHost(benchmark::State& state) {
    auto host = std::make_shared<orvik_monitor::sim::SimHost>();
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        orvik_monitor::sim::SimMonitor m;
        m.name = "SIM-" + std::to_string(i);
        m.edid = test_edid(static_cast<std::uint32_t>(i));
        // Steps by Screen A's 1024-pixel width, so the monitors sit edge to edge: 0, 1024, 2048.
        m.x = static_cast<std::int32_t>(i) * 1024;
        host->add_monitor(m);
    }
    run(state, host);
}
BENCHMARK(BM_EnumSimHost)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_EnumSysfs(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / "orvik-monitor-bench-sysfs";
    // The path is the same on every call, so connector folders left by an interrupted run with 8
    // monitors would otherwise be counted in a run with 1.
    fs::remove_all(root);
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        const fs::path c = root / ("card0-HDMI-A-" + std::to_string(i + 1));
        fs::create_directories(c);
        std::ofstream(c / "status") << "connected\n";
        std::ofstream(c / "enabled") << "enabled\n";
        std::ofstream(c / "modes") << "1024x768\n800x600\n640x480\n";
        const auto bytes = test_edid(static_cast<std::uint32_t>(i));
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // run() enumerates the tree.
        std::ofstream(c / "edid", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    run(state, orvik_monitor::make_sysfs_backend(root));
    fs::remove_all(root);
}
BENCHMARK(BM_EnumSysfs)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_EnumXvfb(benchmark::State& state) {
    auto server = orvik_monitor::test_support::XServer::start_xvfb(ORVIK_MONITOR_XVFB);
    if (!server) {
        state.SkipWithError(("Xvfb: " + server.error()).c_str());
        return;
    }
    // Declared after the server, so the backend is destroyed first, while the server object it was
    // made from still exists.
    auto backend = orvik_monitor::make_xrandr_backend(server->display());
    if (!backend) {
        state.SkipWithError(to_string(backend.error()).c_str());
        return;
    }
    run(state, *backend);
}
BENCHMARK(BM_EnumXvfb)->Unit(benchmark::kMicrosecond);

// DUMMY0..DUMMY(n-1) driven side by side.
void BM_EnumDummyXorg(benchmark::State& state) {
    auto server = orvik_monitor::test_support::XServer::start_xorg_dummy(ORVIK_MONITOR_XORG);
    if (!server) {
        state.SkipWithError(("dummy Xorg: " + server.error()).c_str());
        return;
    }
    auto backend = orvik_monitor::make_xrandr_backend(server->display());
    if (!backend) {
        state.SkipWithError(to_string(backend.error()).c_str());
        return;
    }
    std::vector<orvik_monitor::Placement> layout;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        // Each output is placed 400 further right than the last, so DUMMY2 starts at x = 800 and
        // eight outputs span 3200.
        layout.push_back(
            {"DUMMY" + std::to_string(i), true, static_cast<std::int32_t>(i) * 400, 0, 400, 300});
    }
    // Applied once before the timed loop, so the cost of changing the layout stays out of the
    // figure.
    if (const auto applied = (*backend)->apply_layout(layout, 0); !applied) {
        state.SkipWithError(("cannot drive the dummy outputs: " + debug(applied.error())).c_str());
        return;
    }
    run(state, *backend);
}
BENCHMARK(BM_EnumDummyXorg)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
