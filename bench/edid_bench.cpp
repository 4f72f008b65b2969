// Building a test-screen EDID and parsing one: the figures are printed, never asserted.

#include <benchmark/benchmark.h>

#include "edid/builder.hpp"
#include "edid/parse.hpp"

namespace {

void BM_BuildTestScreenEdid(benchmark::State& state) {
    for (auto _ : state) {
        auto image = edid::build_test_screen_edid(edid::kScreenB);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_BuildTestScreenEdid);

// Uses the size, dimensions and refresh rate of Screen B, so the figure can be set beside
// BM_BuildTestScreenEdid to see how much of a build is timing arithmetic.
void BM_ComputeTiming(benchmark::State& state) {
    const edid::TimingRequest request{
        .width = 1280, .height = 960, .width_mm = 400, .height_mm = 300, .refresh_hz = 60.0};
    for (auto _ : state) {
        auto timing = edid::compute_timing(request);
        benchmark::DoNotOptimize(timing);
    }
}
BENCHMARK(BM_ComputeTiming);

void BM_ParseEdid(benchmark::State& state) {
    const auto image = edid::build_test_screen_edid(edid::kScreenA);
    // SkipWithError only records the failure and does not leave the function; without the return,
    // the loop below would dereference an empty result.
    if (!image) {
        state.SkipWithError("building the Screen A EDID failed");
        return;
    }
    for (auto _ : state) {
        auto parsed = edid::parse(*image);
        benchmark::DoNotOptimize(parsed);
    }
    // Counts the whole 256-byte image per iteration, including the 128 zero bytes after the base
    // block.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(image->size()));
}
BENCHMARK(BM_ParseEdid);

}  // namespace
