#pragma once
// Where a command writes: its report (standard output) and its complaints (standard error), and
// whether the report goes to an interactive terminal. Commands that talk to units write through
// this, so the tests run them in-process and read what they wrote. The one way every command
// says that its command line is wrong or that its operation failed is here too.

#include <cstdio>
#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace nyra_tool {

struct Console {
    /// Standard output: the command's report. Written as it comes (a progress bar redraws).
    std::function<void(std::string_view)> out;
    /// Standard error: what went wrong.
    std::function<void(std::string_view)> err;
    /// Whether standard output is an interactive terminal.
    bool terminal = false;

    template <typename... T>
    void print(fmt::format_string<T...> format, T&&... args) const {
        out(fmt::format(format, std::forward<T>(args)...));
    }
    template <typename... T>
    void complain(fmt::format_string<T...> format, T&&... args) const {
        err(fmt::format(format, std::forward<T>(args)...));
    }

    /// The process's standard output and error, each flushed after every write.
    static const Console& standard();
};

/// A command line the tool cannot take: "nyra-tool: <message>" and "Try 'nyra-tool --help'." on
/// standard error. Returns the exit code for it, kExitUsage.
int usage_error(const Console& console, std::string_view message);
int usage_error(std::string_view message);

/// An operation that failed: "nyra-tool: <message>" on standard error. Returns the exit code for
/// it, kExitFailed.
int failure(const Console& console, std::string_view message);
int failure(std::string_view message);

}  // namespace nyra_tool
