/*
 * Runs the backend choice at most once per ToolBackends object and keeps its outcome, success or
 * error, for the calls that follow.
 */
#include "tool_backends.hpp"

#include <utility>

#include <orvik_core/clock.hpp>

namespace nyra_tool {

std::expected<std::shared_ptr<nyra_test_gui::Backends>, std::string> ToolBackends::get(
    const Console& console) {
    if (!chosen_) {
        auto chosen = nyra_test_gui::process_backends(orvik_core::steady_clock(),
                                                      nyra_test_gui::BadBackendValue::Refuse);
        if (chosen) {
            for (const auto& warning : chosen->warnings)
                console.complain("nyra-tool: {}\n", warning);
            chosen_ = std::make_shared<nyra_test_gui::Backends>(std::move(*chosen));
        } else {
            // A refusal is stored too, so a later call repeats the same error without choosing
            // again.
            chosen_ = std::unexpected(std::move(chosen.error()));
        }
    }
    return *chosen_;
}

}  // namespace nyra_tool
