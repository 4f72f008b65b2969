#include "console.hpp"

#include "platform.hpp"

namespace nyra_tool {

Console Console::standard() {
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
}

}  // namespace nyra_tool
