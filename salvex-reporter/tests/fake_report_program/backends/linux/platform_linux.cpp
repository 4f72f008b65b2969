/*
 * Turns argv into strings and starts the program again through posix_spawn, handing back the
 * child's process id without waiting for it.
 */
#include <spawn.h>
#include <unistd.h>

#include "fake_report_program/platform.hpp"

extern char** environ;

namespace fake_report_program {

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

long start_hanging_copy(const std::string& self) {
    // posix_spawn wants non-const argument strings, hence the local copies.
    std::string hang = "hang";
    std::string program = self;
    char* argv[] = {program.data(), hang.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
    return static_cast<long>(pid);
}

}  // namespace fake_report_program
