// Firmware updates and the DDC information read on the emulated bench. Printed, never asserted.
//
// - DdcInfoRead: a 56-byte information read (fetch_device_info) from an emulated DDC unit on the
//   real steady clock. The 30 reads wait 25 ms each, 750 ms in all; `vs_750ms` is the measured
//   time per read divided by those 750 ms (1.00 = no cost beyond the pauses).
// - DdcFirmwareUpdate: a whole DDC update (479 pages of ddc-update.fw, the test fixture) on a
//   virtual clock. The CPU column is what the update costs; `virtual_s` is the duration on the
//   virtual clock and `pauses_s` the sum of the pauses the page transfers call for (50 + 33 · 25
//   + 50 ms per 66-byte page, nothing for an erase-only page).
// - UsbcFirmwareUpdate: a whole USB-C update (505 rows and the meta row of usbc-update.fw) on an
//   emulated unit.

#include <chrono>
#include <filesystem>
#include <optional>

#include <benchmark/benchmark.h>

#include <nyra/device/ddc/firmware_update.hpp>
#include <nyra/device/ddc/nyravcp.hpp>
#include <nyra/device/usbc/firmware_update.hpp>

#include "nyra_sim/bench.hpp"

namespace {

using namespace std::chrono_literals;
namespace ddc = nyra::device::ddc;
namespace usbc = nyra::device::usbc;

constexpr std::string_view kDdcScenario = R"({"ddc": [{"active_image": "image1"}]})";
constexpr std::string_view kUsbcScenario = R"({"usbc": [{"active_image": "image1"}]})";
constexpr auto kPagePauses = 50ms + 33 * 25ms + 50ms;

std::filesystem::path fixture(std::string_view name) {
    return std::filesystem::path(NYRA_FIXTURE_DIR) / "firmware" / name;
}

double seconds(orvik_core::Duration d) {
    return std::chrono::duration<double>(d).count();
}

void DdcInfoRead(benchmark::State& state) {
    auto& clock = orvik_core::steady_clock();
    auto bench = nyra::sim::Bench::from_scenario(kDdcScenario, clock);
    if (!bench) {
        state.SkipWithError("the scenario did not load");
        return;
    }
    auto& unit = *bench->ddc_units().at(0);
    orvik_core::Duration total{0};
    for (auto _ : state) {
        const auto start = clock.now();
        auto info = ddc::nyravcp::fetch_device_info(unit, clock);
        total += clock.now() - start;
        if (!info) {
            state.SkipWithError("the read failed");
            break;
        }
        benchmark::DoNotOptimize(info->silicon_id);
    }
    if (state.iterations() > 0) {
        state.counters["vs_750ms"] =
            seconds(total) / static_cast<double>(state.iterations()) / seconds(750ms);
    }
}

void DdcFirmwareUpdate(benchmark::State& state) {
    double virtual_s = 0;
    double pauses_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        orvik_core::VirtualClock clock;
        auto bench = nyra::sim::Bench::from_scenario(kDdcScenario, clock);
        if (!bench) {
            state.SkipWithError("the scenario did not load");
            break;
        }
        auto& unit = *bench->ddc_units().at(0);
        nyra::device::DeviceInfo info;
        info.active_image = nyra::device::ActiveImage::Image1;
        const auto start = clock.now();
        state.ResumeTiming();

        auto r = ddc::firmware_update(unit, clock, info, fixture("ddc-update.fw"), {});

        state.PauseTiming();
        if (!r) {
            state.SkipWithError("the update failed");
            break;
        }
        std::size_t page_transfers = 0;
        for (const auto& t : unit.transfers()) page_transfers += t.code == 0xE5 ? 1 : 0;
        virtual_s = seconds(clock.now() - start);
        pauses_s = seconds(static_cast<long>(page_transfers) * kPagePauses);
        state.ResumeTiming();
    }
    state.counters["pages"] = 479;
    state.counters["virtual_s"] = virtual_s;
    state.counters["pauses_s"] = pauses_s;
}

void UsbcFirmwareUpdate(benchmark::State& state) {
    orvik_core::VirtualClock clock;
    auto bench = nyra::sim::Bench::from_scenario(kUsbcScenario, clock);
    if (!bench) {
        state.SkipWithError("the scenario did not load");
        return;
    }
    auto& unit = *bench->usbc_units().at(0);
    auto device = bench->hid()->open_path(unit.path());
    if (!device) {
        state.SkipWithError("the unit did not open");
        return;
    }
    nyra::device::DeviceInfo info;
    info.active_image = nyra::device::ActiveImage::Image1;
    for (auto _ : state) {
        auto r = usbc::write_fw(**device, info, fixture("usbc-update.fw"), {}, clock);
        if (!r) {
            state.SkipWithError("the update failed");
            break;
        }
        state.PauseTiming();
        unit.clear_exchanges();
        state.ResumeTiming();
    }
    state.counters["rows"] = 506;
}

BENCHMARK(DdcInfoRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(DdcFirmwareUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(UsbcFirmwareUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
