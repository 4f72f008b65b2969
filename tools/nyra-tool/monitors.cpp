// nyra-tool monitors: the host's monitors, from the real host or from the emulated bench that
// NYRA_SIMULATOR selects.

#include <fmt/format.h>
#include <orvik_monitor/display_enumerator.hpp>
#include <orvik_monitor/monitor.hpp>

#include "commands.hpp"
#include "console.hpp"
#include "orvik_core/json.hpp"
#include "tool_backends.hpp"

namespace nyra_tool {

// The arguments are checked before a backend is asked for, so a mistyped option is reported
// without one being chosen. Repeating --json changes nothing. Finding no monitor is a success in
// both forms: the text says so, the JSON is an empty array.
int monitors(Args args, ToolBackends& backends) {
    bool json = false;
    for (const auto a : args) {
        if (a != "--json") return usage_error(fmt::format("monitors: unknown argument '{}'", a));
        json = true;
    }
    const auto chosen = backends.get(Console::standard());
    if (!chosen) return failure(chosen.error());
    const auto& backend = (*chosen)->display;
    auto found = orvik_monitor::enum_monitors(backend);
    if (!found)
        return failure(fmt::format("cannot list the monitors: {}", to_string(found.error())));
    if (json) {
        // The whole text is made before anything is printed, so a failed conversion leaves
        // standard output empty instead of holding half a document.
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
                    // Edges, not a size: a 1920x1080 monitor placed right of another of the same
                    // size gives 1920, 0, 3840, 1080.
                    j["desktop"] = {rect.left, rect.top, rect.right, rect.bottom};
                    j["edid"] = !m.edid().empty();
                    j["ddc_ci"] = m.control() != nullptr;
                    return j;
                }),
            2);
        if (!text) return failure(orvik_core::to_string(text.error()));
        fmt::print("{}\n", *text);
        return kExitOk;
    }
    if (found->empty()) fmt::print("no monitors\n");
    for (const auto& m : *found) {
        const auto vendor = m.vendor_info();
        const auto mode = m.current_mode();
        const auto rect = m.desktop_rect();
        fmt::print("{}. {}\n", m.index(), m.product_name());
        // The width of 6 counts the "0x", which leaves four digits: a product id of 26 prints as
        // 0x001a. The JSON form carries the id without this formatting.
        fmt::print("   vendor: {} product {:#06x} serial {} week {} year {}\n", vendor.vendor_id,
                   vendor.product_id, vendor.serial, vendor.week, vendor.year);
        fmt::print("   resolution: {}x{} @ {} Hz\n", mode.width, mode.height, mode.refresh);
        fmt::print("   desktop: ({}, {}) - ({}, {})\n", rect.left, rect.top, rect.right,
                   rect.bottom);
        fmt::print("   EDID: {}\n", m.edid().empty() ? "no" : "yes");
        // As in the JSON form, the answer is whether the monitor has a control object; nothing is
        // sent to the monitor here to try it.
        fmt::print("   DDC/CI: {}\n", m.control() ? "yes" : "no");
    }
    return kExitOk;
}

}  // namespace nyra_tool
