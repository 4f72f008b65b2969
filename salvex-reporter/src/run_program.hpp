#pragma once
// Starting an external program with its standard output in a file and waiting for it. Each
// platform's backend folder implements it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace salvex_reporter::detail {

struct ProgramExit {
    bool success = false;
    /// How it ended, for log lines: "exit status: 0", "signal: 9".
    std::string status;
};

/// Runs `program` (looked up in PATH unless it holds a "/") with `args`, its standard output
/// written to `output` (created or truncated), standard input and error on the null device, and
/// waits for it to end. Fails with the system's error text when it cannot be started.
std::expected<ProgramExit, std::string> run_to_file(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const std::filesystem::path& output);

/// Creates `file` empty for writing, or truncates it; the system's error when that fails.
std::expected<void, std::error_code> create_or_truncate(const std::filesystem::path& file);

/// `t` as a local time_t the archive can hold: times before 1980 or after 2107 (local) become
/// 1980-01-01 00:00:00 local.
long long archive_time(std::chrono::system_clock::time_point t);

}  // namespace salvex_reporter::detail
