/*
 * Binds a console to the process's own streams and gives commands their two ways to report a bad
 * end. The overloads without a console hand the standard one to those that take it, so message
 * form and exit code are set in one place.
 */
#include "console.hpp"

#include "commands.hpp"
#include "platform.hpp"

namespace nyra_tool {

const Console& Console::standard() {
    // Built at the first call and kept for the whole process, so the terminal test runs once.
    static const Console console = [] {
        Console c;
        c.out = [](std::string_view text) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        };
        c.err = [](std::string_view text) {
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
        };
        c.terminal = stdout_is_terminal();
        return c;
    }();
    return console;
}

int usage_error(const Console& console, std::string_view message) {
    console.complain("nyra-tool: {}\nTry 'nyra-tool --help'.\n", message);
    return kExitUsage;
}

int usage_error(std::string_view message) {
    return usage_error(Console::standard(), message);
}

int failure(const Console& console, std::string_view message) {
    console.complain("nyra-tool: {}\n", message);
    return kExitFailed;
}

int failure(std::string_view message) {
    return failure(Console::standard(), message);
}

}  // namespace nyra_tool
