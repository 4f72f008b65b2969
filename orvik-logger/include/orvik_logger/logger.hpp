#pragma once
// Process-wide logging facade. Every line carries a target (the module path that wrote it, such
// as "nyra_test_gui::nyra_manager::device") and a level. Module filters decide per target: the
// longest configured module path that is the target itself or a "::"-separated prefix of it
// wins; otherwise the default level applies.
//
// Use the ORVIK_* macros: they skip formatting when the line is filtered out and record the
// source file and line.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orvik_logger {

enum class Level { Error = 1, Warn, Info, Debug, Trace };
enum class LevelFilter { Off = 0, Error, Warn, Info, Debug, Trace };

/// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view to_string(Level level);

/// File name of the current log, "<app>_rCURRENT.log".
std::string current_file_name(std::string_view app_name);
/// File name of rotation number `n`, "<app>_r00000.log" (five digits).
std::string rotated_file_name(std::string_view app_name, unsigned n);

/// The current file is rotated once it holds this many bytes.
inline constexpr std::uintmax_t kRotateBytes = 10 * 1024 * 1024;
/// Number of rotated files kept next to the current one; older ones are deleted.
inline constexpr unsigned kKeptRotations = 2;

enum class LoggerError { FolderError, FileError, AlreadyStarted };
/// Display text.
std::string_view to_string(LoggerError e);
/// Variant name.
std::string_view debug(LoggerError e);

using ModuleFilters = std::vector<std::pair<std::string, LevelFilter>>;

/// The filter that applies to `target`: the longest module path in `module_filters` that is
/// `target` itself or a prefix of it ending at a "::" boundary ("nyra" covers
/// "nyra::device::ddc" but neither "nyrax" nor "nyra_test_gui"); when the same module appears
/// twice the later entry wins. Without a match, `default_level`.
LevelFilter effective_level(std::string_view target, LevelFilter default_level,
                            const ModuleFilters& module_filters);

class StartedLogger;

/// Logger configuration.
struct Logger {
    std::filesystem::path folder;
    std::optional<std::string> app_name;  // none: the running executable's file stem
    LevelFilter default_level = LevelFilter::Warn;
    ModuleFilters module_filters;
    /// Size at which the current file is rotated (tests use small values).
    std::uintmax_t rotate_bytes = kRotateBytes;
    /// Whether every line is also written to standard error; its levels are coloured only when
    /// standard error is a terminal.
    bool console = true;
    /// Whether start() writes its two lines to standard output (a tool whose standard output is
    /// data turns them off).
    bool announce = true;

    static Logger create(LevelFilter default_level, std::filesystem::path folder,
                         std::optional<std::string> app_name);
    Logger& add_module_filter(std::string module, LevelFilter level);

    /// Creates the folder and the log file, installs the logger process-wide, writes the
    /// "Setting up logging to ..." and "Logging started" lines to stdout (unless `announce` is
    /// off) and logs
    /// "Logging started, file: <path>" at info (target orvik_logger).
    /// Fails with FolderError / FileError when the folder or the file cannot be created or
    /// opened for writing, and with AlreadyStarted while another StartedLogger is alive.
    std::expected<StartedLogger, LoggerError> start() &&;
};

/// Owns the installed logger. Destroying it logs "Shutting down logger...", flushes and
/// closes the file and uninstalls the logger (later lines are dropped).
class StartedLogger {
  public:
    StartedLogger(StartedLogger&& other) noexcept;
    StartedLogger& operator=(StartedLogger&&) = delete;
    StartedLogger(const StartedLogger&) = delete;
    ~StartedLogger();
    /// Path of the file being written (the _rCURRENT file).
    const std::filesystem::path& file() const { return file_; }
    /// Writes buffered lines to the file now. Thread-safe.
    void flush() const;

  private:
    friend struct Logger;
    explicit StartedLogger(std::filesystem::path file) : file_(std::move(file)) {}
    std::filesystem::path file_;
    bool active_ = true;
};

/// Whether a line of `level` for `target` would be written (always true while a ScopedCapture
/// is alive). Thread-safe.
bool enabled(std::string_view target, Level level);

/// Writes one line (already formatted message) to the active captures and, when it passes the
/// filters, to the installed logger. `file` may be null (written as "<unnamed>"); `line` 0 means
/// unknown. Lines at warning and above are flushed to the file at once, others at least once a
/// second. Thread-safe; lines never interleave. Without an installed logger lines are dropped.
void write(std::string_view target, Level level, const char* file, unsigned line,
           std::string_view message) noexcept;

/// Captures every line in memory while alive (tests). Lines are captured regardless of the
/// installed logger and of level filters, from every thread.
struct CapturedLine {
    std::string target;
    Level level;
    std::string message;
};
namespace detail {
struct CaptureBuffer;
}
class ScopedCapture {
  public:
    ScopedCapture();
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;
    std::vector<CapturedLine> lines() const;
    /// A captured line with exactly this target, level and message.
    bool contains(std::string_view target, Level level, std::string_view message) const;
    /// A captured line whose message contains `text`.
    bool contains_text(std::string_view text) const;

  private:
    detail::CaptureBuffer* buffer_;
};

}  // namespace orvik_logger

#define ORVIK_LOG(level_, target_, ...)                                    \
    do {                                                                   \
        if (::orvik_logger::enabled((target_), (level_)))                  \
            ::orvik_logger::write((target_), (level_), __FILE__, __LINE__, \
                                  ::fmt::format(__VA_ARGS__));             \
    } while (0)

#define ORVIK_ERROR(target_, ...) ORVIK_LOG(::orvik_logger::Level::Error, target_, __VA_ARGS__)
#define ORVIK_WARN(target_, ...) ORVIK_LOG(::orvik_logger::Level::Warn, target_, __VA_ARGS__)
#define ORVIK_INFO(target_, ...) ORVIK_LOG(::orvik_logger::Level::Info, target_, __VA_ARGS__)
#define ORVIK_DEBUG(target_, ...) ORVIK_LOG(::orvik_logger::Level::Debug, target_, __VA_ARGS__)
#define ORVIK_TRACE(target_, ...) ORVIK_LOG(::orvik_logger::Level::Trace, target_, __VA_ARGS__)
