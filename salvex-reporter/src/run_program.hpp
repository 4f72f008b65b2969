#pragma once
// Starting external programs: the hardware report, waited for with a time-out, and the file
// manager, not waited for. Each platform's backend folder implements it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace salvex_reporter::detail {

struct ProgramExit {
    bool success = false;
    /// How it ended, for log lines: "exit status: 0", "signal: 9" (Linux), "exit code: 0"
    /// (Windows), "did not end within 300 s, stopped".
    std::string status;
};

/// Runs `program` (looked up in PATH unless it names a folder) with `args`: standard input from
/// the null device, standard output into `output` when given (created or truncated) and to the
/// null device otherwise, standard error to the null device. Waits at most `timeout` for it to
/// end; after that it is stopped together with the processes it started, and the exit is
/// unsuccessful. Fails with the system's error text when it cannot be started.
std::expected<ProgramExit, std::string> run_program(
    const std::string& program, const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& output, std::chrono::milliseconds timeout);

/// Starts `program` with `args` (standard input, output and error on the null device) and does
/// not wait for it. Fails with the system's error text when it cannot be started.
std::expected<void, std::string> start_program(const std::string& program,
                                               const std::vector<std::string>& args);

/// "did not end within 300 s, stopped" (whole seconds), or "... within 250 ms, ...".
std::string timed_out_status(std::chrono::milliseconds timeout);

/// Creates `file` empty for writing, or truncates it; the system's error when that fails.
std::expected<void, std::error_code> create_or_truncate(const std::filesystem::path& file);

/// `t` as a local time_t the archive can hold: times before 1980 or after 2107 (local) become
/// 1980-01-01 00:00:00 local.
long long archive_time(std::chrono::system_clock::time_point t);

/// The path as UTF-8 bytes, as the archive writer takes file names on every platform.
inline std::string utf8_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace salvex_reporter::detail
