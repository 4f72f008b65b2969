#include <string_view>
#include <vector>

#include "commands.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return nyra_tool::run(args);
}
