// nyra-tool monitors: the host's monitors, from the real host or from the emulated bench that
// NYRA_SIMULATOR selects.

#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <nyra_sim/bench.hpp>
#include <nyra_sim/state.hpp>
#include <orvik_monitor/display_enumerator.hpp>
#include <orvik_monitor/monitor.hpp>
#include <orvik_monitor/platform.hpp>

#include "commands.hpp"
#include "orvik_core/json.hpp"

namespace nyra_tool {

int monitors(Args args) {
    bool json = false;
    for (const auto a : args) {
        if (a != "--json") {
            fmt::print(stderr,
                       "nyra-tool: monitors: unknown argument '{}'\nTry 'nyra-tool --help'.\n", a);
            return kExitUsage;
        }
        json = true;
    }
    auto bench = nyra::sim::Bench::from_environment(
        std::getenv(std::string(nyra::sim::kSimulatorVariable).c_str()), orvik_core::steady_clock(),
        std::getenv(std::string(nyra::sim::kStateVariable).c_str()));
    if (!bench) {
        fmt::print(stderr, "nyra-tool: {}\n", nyra::sim::to_string(bench.error()));
        return kExitFailed;
    }
    std::shared_ptr<orvik_monitor::DisplayBackend> backend;
    if (*bench) {
        backend = (*bench)->host();
    } else {
        backend = orvik_monitor::make_platform_backend(orvik_monitor::process_environment(),
                                                       orvik_core::steady_clock());
    }
    auto found = orvik_monitor::enum_monitors(backend);
    if (!found) {
        fmt::print(stderr, "nyra-tool: cannot list the monitors: {}\n", to_string(found.error()));
        return kExitFailed;
    }
    if (json) {
        const auto text = orvik_core::to_json_text(
            orvik_core::json_array(
                *found,
                [](const orvik_monitor::HostMonitor& m) {
                    const auto vendor = m.vendor_info();
                    const auto mode = m.current_mode();
                    const auto rect = m.desktop_rect();
                    orvik_core::Json j;
                    j["index"] = m.index();
                    j["name"] = m.product_name();
                    j["vendor"] = vendor.vendor_id;
                    j["product_id"] = vendor.product_id;
                    j["serial"] = vendor.serial;
                    j["week"] = vendor.week;
                    j["year"] = vendor.year;
                    j["resolution"] = {mode.width, mode.height, mode.refresh};
                    j["desktop"] = {rect.left, rect.top, rect.right, rect.bottom};
                    j["edid"] = !m.edid().empty();
                    j["ddc_ci"] = m.control() != nullptr;
                    return j;
                }),
            2);
        if (!text) {
            fmt::print(stderr, "nyra-tool: {}\n", orvik_core::to_string(text.error()));
            return kExitFailed;
        }
        fmt::print("{}\n", *text);
        return kExitOk;
    }
    if (found->empty()) fmt::print("no monitors\n");
    for (const auto& m : *found) {
        const auto vendor = m.vendor_info();
        const auto mode = m.current_mode();
        const auto rect = m.desktop_rect();
        fmt::print("{}. {}\n", m.index(), m.product_name());
        fmt::print("   vendor: {} product {:#06x} serial {} week {} year {}\n", vendor.vendor_id,
                   vendor.product_id, vendor.serial, vendor.week, vendor.year);
        fmt::print("   resolution: {}x{} @ {} Hz\n", mode.width, mode.height, mode.refresh);
        fmt::print("   desktop: ({}, {}) - ({}, {})\n", rect.left, rect.top, rect.right,
                   rect.bottom);
        fmt::print("   EDID: {}\n", m.edid().empty() ? "no" : "yes");
        fmt::print("   DDC/CI: {}\n", m.control() ? "yes" : "no");
    }
    return kExitOk;
}

}  // namespace nyra_tool
