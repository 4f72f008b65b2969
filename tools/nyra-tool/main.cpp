/*
 * Turns the command line into string views, starts the log and returns what run returns. The views
 * point into `text`, so it has to outlive them, and `log` is held until run is done.
 */
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <orvik_core/known_folders.hpp>
#include <orvik_logger/level_overrides.hpp>

#include "commands.hpp"
#include "platform.hpp"
#include "tool_log.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> text = nyra_tool::command_line(argc, argv);
    const std::vector<std::string_view> args(text.begin(), text.end());
    const auto log =
        nyra_tool::start_tool_log(std::getenv(std::string(orvik_logger::kLevelVariable).c_str()),
                                  orvik_core::known_folders().local_app_data);
    return nyra_tool::run(args);
}
