#pragma once
// Runs a built program as a process, without a shell, on either platform: its arguments passed
// as they are, the environment of the test with some variables set or removed, standard input
// empty, standard output and standard error captured whole, and its exit code.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nyra_test_support {

/// What a finished program left: its exit code (-1 when it could not be started or did not exit
/// normally) and everything it wrote.
struct ProgramRun {
    int exit_code = -1;
    std::string out;
    std::string err;
    std::string start_error;  ///< why the program could not be started, when it could not
};

/// Environment variables to set (a value) or remove (nullopt) for the program.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

/// Runs `program` with `arguments` and waits for it. Its standard output and error go to the
/// files "stdout" and "stderr" of `scratch` (an existing folder; they are replaced) and are read
/// back.
ProgramRun run_program(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments,
                       const EnvironmentChanges& environment, const std::filesystem::path& scratch);

/// `text` without its carriage returns: a Windows program's text output ends its lines with
/// "\r\n".
inline std::string without_carriage_returns(std::string text) {
    std::erase(text, '\r');
    return text;
}

}  // namespace nyra_test_support
