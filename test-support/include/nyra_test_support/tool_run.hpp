#pragma once
// Runs a program the way an engineer runs it from a shell, for the suites that test a built
// binary as a process: a shell command line, standard input from /dev/null, standard output and
// standard error captured whole, and the exit code.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace nyra_test_support {

/// What a finished process left: its exit code (-1 when it did not exit normally, for example
/// killed by a signal) and everything it wrote.
struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

/// `text` as one word of a shell command line, in single quotes.
inline std::string shell_quoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

/// Runs `command` (a shell command line: environment assignments, the program and its
/// arguments, already quoted) through /bin/sh and waits for it. Its standard output and error go
/// to the files "stdout" and "stderr" of `scratch` (an existing folder; they are replaced) and
/// are read back.
inline ToolRun run_shell(const std::string& command, const std::filesystem::path& scratch) {
    const auto out = scratch / "stdout";
    const auto err = scratch / "stderr";
    const std::string line = command + " >" + shell_quoted(out.string()) + " 2>" +
                             shell_quoted(err.string()) + " </dev/null";
    const int status = std::system(line.c_str());
    const auto slurp = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    ToolRun run;
    run.exit_code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

}  // namespace nyra_test_support
