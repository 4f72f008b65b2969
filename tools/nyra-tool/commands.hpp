#pragma once
// The subcommands of nyra-tool. Each takes the arguments after its name, writes its report to
// standard output and its complaints to standard error, and returns the exit code.

#include <cstdio>
#include <span>
#include <string_view>

namespace nyra_tool {

/// Exit codes: done, the operation failed (unreadable file, bytes that do not decode), the
/// command line is wrong.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
/// `run`: the run's report was neither delivered nor kept in the outbox.
inline constexpr int kExitReportLost = 3;

using Args = std::span<const std::string_view>;

/// The whole command line without the program name. The backends are chosen here, once, when
/// the command asks for them.
int run(Args args);

void print_usage(std::FILE* to);

class ToolBackends;  // tool_backends.hpp

// The commands that reach the host or the emulated bench take the process's backends.

/// nyra-tool monitors (monitors.cpp).
int monitors(Args args, ToolBackends& backends);

/// nyra-tool events (events.cpp).
int events(Args args, ToolBackends& backends);

/// nyra-tool profile (profile.cpp).
int profile(Args args, ToolBackends& backends);

/// nyra-tool diagnostics (diagnostics.cpp).
int diagnostics(Args args, ToolBackends& backends);

struct GlobalOptions;

/// nyra-tool run [--selector N] [--user NAME] (run_command.cpp).
int run_command(Args args, const GlobalOptions& global, ToolBackends& backends);

/// nyra-tool outbox list|send (outbox_command.cpp).
int outbox_command(Args args);

}  // namespace nyra_tool
