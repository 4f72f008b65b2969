#pragma once
// The two outputs of the logger: the size-rotated file and the copy on standard error, coloured
// only when that is a terminal.
// Both are spdlog sinks; the line target travels in log_msg::logger_name.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include "orvik_logger/logger.hpp"

namespace orvik_logger {

/// "[%Y-%m-%d][%H:%M:%S.mmm][target][LEVEL] file:line: message\n", local time with
/// milliseconds; "<unnamed>" when the source file is unknown.
void format_file_line(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& out);

/// Whether the console copy colours its levels.
enum class Colour { Off, On };

/// "[%H:%M:%S.mmm][target][LEVEL] file:line: message\n"; with Colour::On LEVEL is wrapped in a
/// 256-colour escape: ESC[38;5;Nm LEVEL ESC[0m, N = 1, 208, 2, 5, 6 for error, warn, info,
/// debug, trace.
void format_console_line(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& out,
                         Colour colour);

/// Whether `stream` is an interactive terminal: escape codes are for terminals only, never for
/// a pipe or a file.
bool is_terminal(std::FILE* stream);

/// Numbers of the rotated files "<app>_rNNNNN.log" in `folder`, ascending.
std::vector<unsigned> rotated_numbers(const std::filesystem::path& folder,
                                      std::string_view app_name);

/// Writes "<app>_rCURRENT.log" in a folder. Once the file holds `max_bytes` or more it is
/// renamed to "<app>_rNNNNN.log" with the next rotation number (one more than the highest found
/// in the folder, 0 for the first) and a new current file is started; only the `keep` newest
/// rotated files are kept. An existing current file is appended to, starting on a line of its
/// own: a last line cut short (a killed process) gets its newline first.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    /// Opens (creates) the current file in an existing folder. FileError when it cannot be
    /// opened for writing.
    static std::expected<std::shared_ptr<RotatingFileSink>, LoggerError> open(
        const std::filesystem::path& folder, std::string app_name,
        std::uintmax_t max_bytes = kRotateBytes, unsigned keep = kKeptRotations);

    ~RotatingFileSink() override;
    RotatingFileSink(const RotatingFileSink&) = delete;
    RotatingFileSink& operator=(const RotatingFileSink&) = delete;

    const std::filesystem::path& current_path() const { return current_; }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

  private:
    RotatingFileSink(std::filesystem::path folder, std::string app_name, std::uintmax_t max_bytes,
                     unsigned keep);
    void rotate();
    void delete_old_rotations();

    std::filesystem::path folder_;
    std::string app_name_;
    std::filesystem::path current_;
    std::uintmax_t max_bytes_;
    unsigned keep_;
    std::FILE* file_ = nullptr;
    std::uintmax_t size_ = 0;
    unsigned next_number_ = 0;
    bool reported_failure_ = false;
};

/// Writes console lines to a stream (standard error in production), coloured or not, and
/// flushes each line.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    ConsoleSink(std::FILE* out, Colour colour) : out_(out), colour_(colour) {}

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

  private:
    std::FILE* out_;
    Colour colour_;
};

}  // namespace orvik_logger
