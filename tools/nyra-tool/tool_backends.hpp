#pragma once
// The hardware backends of a nyra-tool process: the real host, or the emulated bench that
// NYRA_SIMULATOR selects (its units kept in NYRA_SIM_STATE's file, on NYRA_SIM_CLOCK's clock),
// chosen once per process by the same function the window uses and handed to the command. They
// are chosen when the command first asks, after it has checked its command line, so a mistyped
// command touches neither the host nor the bench's state file.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "backend_selection.hpp"
#include "console.hpp"

namespace nyra_tool {

class ToolBackends {
  public:
    /// The backends, chosen on the first call and the same on every later one. What was ignored
    /// while choosing ("ignoring NYRA_SIM_CLOCK=virtual: ...") goes to `console` once. The error
    /// names the variable whose value cannot be used.
    std::expected<std::shared_ptr<nyra_test_gui::Backends>, std::string> get(
        const Console& console);

  private:
    std::optional<std::expected<std::shared_ptr<nyra_test_gui::Backends>, std::string>> chosen_;
};

}  // namespace nyra_tool
