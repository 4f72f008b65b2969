#pragma once
// What the tool asks of the platform it runs on; each backend folder
// (backends/<platform>/) implements it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orvik_core/clock.hpp>

namespace nyra_tool {

/// The program's arguments (without its name) as UTF-8 text. On Windows they are read from the
/// process's own wide command line: `argv` there holds them in the ANSI code page, which cannot
/// hold every operator's name.
std::vector<std::string> command_line(int argc, char** argv);

/// Whether standard output is an interactive terminal (binary output would garble it).
bool stdout_is_terminal();

/// Ctrl-C and requests to terminate end wait() instead of the process while this is alive.
/// Create it before any other thread starts, so that no thread takes those requests itself.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /// Blocks until a stop is requested or `limit` of `clock`'s time has passed (none: no
    /// limit).
    void wait(orvik_core::Clock& clock, std::optional<orvik_core::Duration> limit);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace nyra_tool
