/*
 * Keeps one process-wide logger behind a shared mutex and routes each line to it. The macros ask
 * enabled() before formatting, then write() copies the line to the live captures and, if the
 * filters agree, hands it to the file and console sinks. start() builds and installs the sinks,
 * and the StartedLogger it returns removes them when destroyed. Logging threads hold the mutex
 * shared while installing and removing take it exclusively, so the sinks outlive any line being
 * written. Captures have their own mutex and work without an installed logger.
 */
#include "orvik_logger/logger.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include "executable_stem.hpp"
#include "orvik_core/kind_table.hpp"
#include "orvik_logger/sinks.hpp"

namespace orvik_logger {

namespace {

namespace fs = std::filesystem;

inline constexpr std::string_view kLogTarget = "orvik_logger";

constexpr std::array<orvik_core::KindText<LoggerError>, 3> kLoggerErrorTexts{{
    {LoggerError::FolderError, "FolderError", "The log folder could not be created"},
    {LoggerError::FileError, "FileError", "The log file could not be opened for writing"},
    {LoggerError::AlreadyStarted, "AlreadyStarted", "A logger is already running"},
}};
static_assert(orvik_core::covers(kLoggerErrorTexts, LoggerError::AlreadyStarted));
static_assert(orvik_core::texts_distinct(kLoggerErrorTexts));
// Name under which the logger sits in spdlog's registry, whose flusher writes buffered lines
// out once a second.
constexpr const char* kRegistryName = "orvik_logger";

// What one start() put in place. The levels are not changed after installation, so readers need
// only the shared lock. `file` is also the first sink of `logger`, kept by its own type so that
// write() can flush it alone.
struct Installed {
    LevelFilter default_level;
    ModuleFilters module_filters;
    std::shared_ptr<spdlog::logger> logger;  // owns the sinks
    std::shared_ptr<RotatingFileSink> file;
};

// `mutex` guards `installed`; `capture_mutex` guards `captures` and the lines in their buffers.
// write() lets go of the second before taking the first, so the two are not held together.
struct Global {
    std::shared_mutex mutex;
    std::unique_ptr<Installed> installed;
    std::mutex capture_mutex;
    std::vector<detail::CaptureBuffer*> captures;
};

// Never destroyed: threads may still log while static objects are torn down at exit.
Global& global() {
    static Global* g = new Global;
    return *g;
}

// Most verbose level any filter of the installed logger lets through (0 when none is
// installed): a cheap test that rejects most trace and debug lines without taking a lock.
std::atomic<int> g_max_level{0};
// Number of live captures, changed only under capture_mutex. Reading it lets enabled() and write()
// skip that mutex when nothing is captured.
std::atomic<int> g_capture_count{0};

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error:
            return spdlog::level::err;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Info:
            return spdlog::level::info;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Trace:
            return spdlog::level::trace;
    }
    return spdlog::level::trace;
}

// Relies on both enums using the same numbers. Warn (2) passes the filter Info (3) but Debug (4)
// does not, and Off (0) lets nothing through because levels start at 1.
bool passes(Level level, LevelFilter filter) {
    return static_cast<int>(level) <= static_cast<int>(filter);
}

void stop_periodic_flush() {
    try {
        // A zero interval stops spdlog's periodic flushing. Dropping the name then releases the
        // registry's reference to the logger, which would otherwise keep the file open after
        // shutdown.
        spdlog::flush_every(std::chrono::seconds(0));
        spdlog::drop(kRegistryName);
    } catch (...) {
    }
}

}  // namespace

namespace detail {
struct CaptureBuffer {
    std::vector<CapturedLine> lines;  // guarded by Global::capture_mutex
};
}  // namespace detail

std::string_view to_string(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "TRACE";
}

std::string current_file_name(std::string_view app_name) {
    return fmt::format("{}_rCURRENT.log", app_name);
}

std::string rotated_file_name(std::string_view app_name, unsigned n) {
    // Pads to five digits and grows beyond that: 7 gives "_r00007", 123456 gives "_r123456".
    return fmt::format("{}_r{:05}.log", app_name, n);
}

std::string_view to_string(LoggerError e) {
    return orvik_core::row(kLoggerErrorTexts, e).text;
}

std::string_view debug(LoggerError e) {
    return orvik_core::row(kLoggerErrorTexts, e).name;
}

LevelFilter effective_level(std::string_view target, LevelFilter default_level,
                            const ModuleFilters& module_filters) {
    LevelFilter result = default_level;
    std::size_t best = 0;
    bool matched = false;
    for (const auto& [module, level] : module_filters) {
        const bool covers =
            target.starts_with(module) &&
            (target.size() == module.size() || target.substr(module.size()).starts_with("::"));
        // With nyra=warn and nyra::device=trace, the target nyra::device::ddc matches at length 4
        // and then at 12, so trace applies; in the opposite order 4 does not replace 12. The >= is
        // what lets a later entry for the same module win.
        if (covers && (!matched || module.size() >= best)) {
            matched = true;
            best = module.size();
            result = level;
        }
    }
    return result;
}

Logger Logger::create(LevelFilter default_level, std::filesystem::path folder,
                      std::optional<std::string> app_name) {
    Logger logger;
    logger.folder = std::move(folder);
    logger.app_name = std::move(app_name);
    logger.default_level = default_level;
    return logger;
}

Logger& Logger::add_module_filter(std::string module, LevelFilter level) {
    module_filters.emplace_back(std::move(module), level);
    return *this;
}

std::expected<StartedLogger, LoggerError> Logger::start() && {
    Global& g = global();
    {
        // Tested before anything is printed or opened, so a start while a logger runs leaves the
        // log file alone. Another start may still get in after this lock is released, so the test
        // is repeated under the exclusive lock below.
        std::shared_lock lock(g.mutex);
        if (g.installed) return std::unexpected(LoggerError::AlreadyStarted);
    }
    const std::string app = app_name ? *app_name : detail::executable_stem();
    const fs::path path = folder / current_file_name(app);
    if (announce) {
        fmt::print(stdout, "Setting up logging to {}\n", path.string());
        std::fflush(stdout);
    }

    std::error_code ec;
    fs::create_directories(folder, ec);
    // The second test also refuses a path that exists but is not a folder.
    if (ec || !fs::is_directory(folder, ec)) return std::unexpected(LoggerError::FolderError);

    auto file = RotatingFileSink::open(folder, app, rotate_bytes);
    if (!file) return std::unexpected(file.error());

    std::vector<spdlog::sink_ptr> sinks{*file};
    if (console)
        sinks.push_back(
            std::make_shared<ConsoleSink>(stderr, is_terminal(stderr) ? Colour::On : Colour::Off));

    auto installed = std::make_unique<Installed>();
    installed->default_level = default_level;
    // The configuration is used up here, as the && on start() allows; the maximum below must
    // therefore read the installed filters.
    installed->module_filters = std::move(module_filters);
    installed->file = *file;
    installed->logger = std::make_shared<spdlog::logger>(kRegistryName, sinks.begin(), sinks.end());
    installed->logger->set_level(spdlog::level::trace);

    // An upper bound over all targets: default Warn (2) with one module at Trace (5) gives 5.
    // Lines for other modules then pass the quick test and are rejected later by
    // effective_level().
    int max_level = static_cast<int>(installed->default_level);
    for (const auto& entry : installed->module_filters)
        max_level = std::max(max_level, static_cast<int>(entry.second));

    try {
        // Registering a name that is already taken throws, so an entry left under it is removed
        // first.
        spdlog::drop(kRegistryName);
        spdlog::register_logger(installed->logger);
        spdlog::flush_every(std::chrono::seconds(1));
    } catch (...) {
        // Without the registry lines are still flushed at warning level and at shutdown.
    }
    {
        std::unique_lock lock(g.mutex);
        if (g.installed) {
            lock.unlock();
            return std::unexpected(LoggerError::AlreadyStarted);
        }
        // Both are set under the exclusive lock, so a thread holding the shared lock sees a logger
        // together with its own maximum.
        g.installed = std::move(installed);
        g_max_level.store(max_level, std::memory_order_release);
    }

    // Logged only after the exclusive lock is released: enabled() and write() take the same mutex
    // shared and would deadlock inside it.
    ORVIK_INFO(kLogTarget, "Logging started, file: {}", path.string());
    if (announce) {
        fmt::print(stdout, "Logging started\n");
        std::fflush(stdout);
    }
    return StartedLogger(path);
}

// start() hands the object over inside std::expected, which moves it. The source gives up active_,
// so its destructor does not shut down the logger that now belongs to the new object.
StartedLogger::StartedLogger(StartedLogger&& other) noexcept
    : file_(std::move(other.file_)), active_(std::exchange(other.active_, false)) {}

StartedLogger::~StartedLogger() {
    if (!active_) return;
    // Has to come before the removal below, or the line would be dropped.
    ORVIK_INFO(kLogTarget, "Shutting down logger...");
    stop_periodic_flush();
    // Taken out under the exclusive lock, which waits for lines in progress, then flushed and
    // destroyed outside it, so that closing the file does not hold up threads that log meanwhile.
    std::unique_ptr<Installed> installed;
    {
        Global& g = global();
        std::unique_lock lock(g.mutex);
        g_max_level.store(0, std::memory_order_release);
        installed = std::move(g.installed);
    }
    if (installed) {
        try {
            installed->logger->flush();
        } catch (...) {
        }
    }
    // Destroying `installed` closes the file.
}

void StartedLogger::flush() const {
    Global& g = global();
    // The shared lock keeps the logger from being removed during the flush. A moved-from object
    // does nothing.
    std::shared_lock lock(g.mutex);
    if (!active_ || !g.installed) return;
    try {
        g.installed->logger->flush();
    } catch (...) {
    }
}

bool enabled(std::string_view target, Level level) {
    // A live capture wants every line, so the macros must format even those the filters would
    // reject.
    if (g_capture_count.load(std::memory_order_acquire) > 0) return true;
    if (static_cast<int>(level) > g_max_level.load(std::memory_order_acquire)) return false;
    Global& g = global();
    std::shared_lock lock(g.mutex);
    if (!g.installed) return false;
    return passes(level,
                  effective_level(target, g.installed->default_level, g.installed->module_filters));
}

void write(std::string_view target, Level level, const char* file, unsigned line,
           std::string_view message) noexcept {
    Global& g = global();
    try {
        if (g_capture_count.load(std::memory_order_acquire) > 0) {
            std::lock_guard lock(g.capture_mutex);
            for (detail::CaptureBuffer* buffer : g.captures)
                buffer->lines.push_back(
                    CapturedLine{std::string(target), level, std::string(message)});
        }
        // The filters are tested again because enabled() may have said yes only for a capture, and
        // write() can be called directly.
        if (static_cast<int>(level) > g_max_level.load(std::memory_order_acquire)) return;
        std::shared_lock lock(g.mutex);
        if (!g.installed) return;
        if (!passes(level, effective_level(target, g.installed->default_level,
                                           g.installed->module_filters)))
            return;
        // Holds views of the target and message, not copies; that is enough because the sinks
        // finish before write() returns. It is built once, so both outputs show the same time.
        const spdlog::details::log_msg msg(
            spdlog::source_loc{file != nullptr ? file : "", static_cast<int>(line), ""},
            spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
            spdlog::string_view_t(message.data(), message.size()));
        // Each sink formats and writes the whole line under its own mutex.
        for (const auto& sink : g.installed->logger->sinks()) sink->log(msg);
        // Covers Error and Warn, the two lowest numbers. Only the file needs it, as the console
        // sink flushes every line itself.
        if (level <= Level::Warn) g.installed->file->flush();
    } catch (...) {
        // A line that cannot be written is lost; logging never throws into its caller.
    }
}

ScopedCapture::ScopedCapture() : buffer_(new detail::CaptureBuffer) {
    Global& g = global();
    std::lock_guard lock(g.capture_mutex);
    g.captures.push_back(buffer_);
    // Raised under the lock with the buffer already listed; from then on enabled() accepts every
    // line.
    g_capture_count.fetch_add(1, std::memory_order_acq_rel);
}

ScopedCapture::~ScopedCapture() {
    Global& g = global();
    {
        std::lock_guard lock(g.capture_mutex);
        // Once the pointer is off the list, no write() can reach the buffer, so deleting it after
        // unlocking is sound.
        std::erase(g.captures, buffer_);
        g_capture_count.fetch_sub(1, std::memory_order_acq_rel);
    }
    delete buffer_;
}

std::vector<CapturedLine> ScopedCapture::lines() const {
    std::lock_guard lock(global().capture_mutex);
    // Returns a copy made under the lock, since other threads may still be adding lines.
    return buffer_->lines;
}

bool ScopedCapture::contains(std::string_view target, Level level, std::string_view message) const {
    std::lock_guard lock(global().capture_mutex);
    return std::ranges::any_of(buffer_->lines, [&](const CapturedLine& l) {
        return l.target == target && l.level == level && l.message == message;
    });
}

bool ScopedCapture::contains_text(std::string_view text) const {
    std::lock_guard lock(global().capture_mutex);
    return std::ranges::any_of(buffer_->lines, [&](const CapturedLine& l) {
        return l.message.find(text) != std::string::npos;
    });
}

}  // namespace orvik_logger
