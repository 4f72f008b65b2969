/*
 * Sends crash events to a Sentry-style service over HTTP and keeps in files those that could not
 * be delivered. init() publishes one shared Reporter, installs the fatal-signal handlers and posts
 * the files an earlier run left; the guard it returns shuts reporting down again. Panics are
 * posted at once and are written to a file and queued only when that fails, while a fatal signal
 * writes its file from text prepared here, for the next init() to send. Tags and the user live in
 * the Reporter's scope, and a change to them must also renew that prepared text.
 */
#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "event.hpp"
#include "orvik_core/file.hpp"
#include "orvik_core/kind_table.hpp"
#include "orvik_core/owner_only.hpp"
#include "orvik_core/panic.hpp"
#include "orvik_crash/crash.hpp"
#include "orvik_logger/logger.hpp"
#include "signal_handler.hpp"

namespace orvik_crash {
namespace {

namespace fs = std::filesystem;
using detail::kEventFileExtension;

inline constexpr std::string_view kLogTarget = "orvik_crash";
// An event is a message, a stack trace and a few tags: some kilobytes.
inline constexpr std::uint64_t kMaxEventFileBytes = orvik_core::kMiB;

struct QueuedEvent {
    std::string event_id;
    std::string payload;
    fs::path file;  // empty when it could not be written
};

// Only scope and queue change after init() has published the object, so the other fields are read
// without the mutex. This mutex and g_mutex are not held together anywhere here, which leaves no
// lock order to keep.
struct Reporter {
    Dsn dsn;
    std::string dsn_text;
    fs::path handler_path;
    fs::path database;  // empty: no event files
    std::shared_ptr<HttpPost> http;
    std::string crash_event_id;  // the event a fatal signal would write

    std::mutex mutex;  // scope and queue
    detail::Scope scope;
    std::vector<QueuedEvent> queue;
};

std::mutex g_mutex;
std::shared_ptr<Reporter> g_reporter;

// The copied pointer keeps the Reporter alive for the caller even when shutdown() clears the
// global one meanwhile.
std::shared_ptr<Reporter> current() {
    std::lock_guard lock(g_mutex);
    return g_reporter;
}

// Sent and Refused both finish an event, so its file can go. Failed means it may be tried again: a
// 413 is Refused, a 503 is Failed.
enum class SendResult { Sent, Refused, Failed };

// Blocks on the network, so callers do not hold the Reporter's mutex here. The envelope gets the
// time of this attempt; the payload keeps the time of the event itself.
SendResult send(const Reporter& r, const std::string& event_id, const std::string& payload) {
    const HttpRequest request{
        r.dsn.envelope_url(),
        {{"X-Sentry-Auth", r.dsn.auth_header()}, {"Content-Type", "application/x-sentry-envelope"}},
        detail::envelope(event_id, r.dsn_text, detail::rfc3339(std::chrono::system_clock::now()),
                         payload)};
    auto response = r.http->post(request);
    if (!response) {
        ORVIK_WARN(kLogTarget, "Failed to send crash event {}: {}", event_id,
                   to_string(response.error()));
        return SendResult::Failed;
    }
    if (response->status >= 200 && response->status < 300) {
        ORVIK_INFO(kLogTarget, "Crash event {} sent", event_id);
        return SendResult::Sent;
    }
    // The service will never take an envelope it calls malformed or too large.
    if (response->status == 400 || response->status == 413) {
        ORVIK_WARN(kLogTarget, "The crash-report service refused event {} (HTTP {}); dropping it",
                   event_id, response->status);
        return SendResult::Refused;
    }
    ORVIK_WARN(kLogTarget, "The crash-report service answered HTTP {} to event {}",
               response->status, event_id);
    return SendResult::Failed;
}

// A failure is only logged. A file that stays behind is picked up again by the next init().
void remove_file(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec)
        ORVIK_WARN(kLogTarget, "Cannot remove crash event file {}: {}", file.string(),
                   ec.message());
}

fs::path event_file(const Reporter& r, const std::string& event_id) {
    return r.database / (event_id + kEventFileExtension);
}

// Sends the event files left in the database folder (in name order, which is random: the
// service orders events by their own time). Stops at the first event the service did not take.
void send_pending_files(const Reporter& r) {
    std::error_code ec;
    std::vector<fs::path> files;
    // The paths are collected first, so removing files later cannot disturb the iteration. A
    // folder that cannot be opened sets ec in the constructor and skips the loop.
    for (fs::directory_iterator it(r.database, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() == kEventFileExtension)
            files.push_back(it->path());
    }
    if (ec) {
        ORVIK_WARN(kLogTarget, "Cannot list the crash database folder {}: {}", r.database.string(),
                   ec.message());
        return;
    }
    std::ranges::sort(files);
    for (const auto& file : files) {
        const auto content = orvik_core::read_whole_file(file, kMaxEventFileBytes);
        if (!content) {
            ORVIK_WARN(kLogTarget, "Cannot read crash event file {}: {}", file.string(),
                       to_string(content.error()));
            // The file is kept, and one unreadable file does not hold up the others.
            continue;
        }
        const auto& payload = *content;
        const auto event = nlohmann::json::parse(payload, nullptr, false);
        // With exceptions off, malformed text parses to a discarded value, which is no object, so
        // it ends up with an empty id.
        const auto id = event.is_object() ? event.value("event_id", std::string()) : std::string();
        if (!detail::is_event_id(id)) {
            ORVIK_WARN(kLogTarget, "Discarding unreadable crash event file {}", file.string());
            remove_file(file);
            continue;
        }
        const auto result = send(r, id, payload);
        if (result == SendResult::Failed) return;
        remove_file(file);
    }
}

void shutdown() {
    std::shared_ptr<Reporter> r;
    {
        std::lock_guard lock(g_mutex);
        // Taking the pointer out under the lock lets only one caller shut a Reporter down; from
        // here on set_tag(), set_user() and capture_panic() find nothing to work with.
        r = std::move(g_reporter);
    }
    if (!r) return;
    std::vector<QueuedEvent> queue;
    {
        std::lock_guard lock(r->mutex);
        queue.swap(r->queue);
    }
    for (const auto& event : queue) {
        // After one failure the remaining events are not tried; those with a file wait there for
        // the next init().
        if (send(*r, event.event_id, event.payload) == SendResult::Failed) break;
        if (!event.file.empty()) remove_file(event.file);
    }
    // Same condition as for the install in init(). It comes after the sending, so a crash during a
    // slow post is still recorded.
    if (!r->database.empty()) detail::uninstall_fatal_signal_handlers();
    ORVIK_DEBUG(kLogTarget, "Crash reporting shut down");
}

// The caller holds r.mutex: the scope is read here, and two concurrent changes must hand over
// their texts in the order in which they changed the scope.
void update_signal_prefix(const Reporter& r) {
    if (!r.database.empty())
        detail::update_signal_event_prefix(detail::signal_event_prefix(r.scope, r.crash_event_id));
}

}  // namespace

namespace {
using IK = InitError::Kind;
constexpr std::array<orvik_core::KindText<IK>, 3> kInitTexts{{
    {IK::Disabled, "Disabled", "Crash reporting is disabled (no DSN)"},
    {IK::InvalidDsn, "InvalidDsn", "Invalid crash-report DSN"},
    {IK::AlreadyInitialised, "AlreadyInitialised", "Crash reporting is already running"},
}};
static_assert(orvik_core::covers(kInitTexts, IK::AlreadyInitialised));
static_assert(orvik_core::texts_distinct(kInitTexts));
}  // namespace

std::string to_string(const InitError& e) {
    const auto& row = orvik_core::row(kInitTexts, e.kind);
    // InvalidDsn is the one kind for which init() fills in a reason; the others print their fixed
    // text.
    if (e.kind == IK::InvalidDsn) return fmt::format("{}: {}", row.text, e.reason);
    return std::string(row.text);
}

std::string debug(const InitError& e) {
    const auto& row = orvik_core::row(kInitTexts, e.kind);
    if (e.kind == IK::InvalidDsn) return fmt::format("{}({:?})", row.name, e.reason);
    return std::string(row.name);
}

ShutdownGuard::ShutdownGuard(ShutdownGuard&& other) noexcept
    : active_(std::exchange(other.active_, false)) {}

ShutdownGuard& ShutdownGuard::operator=(ShutdownGuard&& other) noexcept {
    if (this != &other) {
        // Ends the reporting this guard already stands for before it takes over the other's.
        // Without the self-check, a self-move would shut reporting down.
        release();
        active_ = std::exchange(other.active_, false);
    }
    return *this;
}

ShutdownGuard::~ShutdownGuard() {
    release();
}

void ShutdownGuard::release() {
    // The flag is cleared before the call, so a second release() or the destructor after it does
    // nothing.
    if (std::exchange(active_, false)) shutdown();
}

std::expected<ShutdownGuard, InitError> init(Options options, std::shared_ptr<HttpPost> http) {
    if (options.dsn.empty()) return std::unexpected(InitError{InitError::Kind::Disabled, {}});
    auto dsn = parse_dsn(options.dsn);
    if (!dsn) {
        ORVIK_WARN(kLogTarget, "Crash reporting disabled: {}", to_string(dsn.error()));
        return std::unexpected(
            InitError{InitError::Kind::InvalidDsn, std::string(to_string(dsn.error()))});
    }

    auto r = std::make_shared<Reporter>();
    r->dsn = std::move(*dsn);
    r->dsn_text = to_string(r->dsn);
    r->handler_path = std::move(options.handler_path);
    r->database = std::move(options.database_path);
    r->http = http ? std::move(http) : std::make_shared<SystemHttpPost>();
    r->scope.release = std::move(options.release);
    // Chosen now because the handler's file name and event text both contain it and must be ready
    // before any crash.
    r->crash_event_id = detail::new_event_id();
    if (!r->database.empty()) {
        std::error_code ec;
        fs::create_directories(r->database, ec);
        if (ec) {
            ORVIK_WARN(kLogTarget,
                       "Cannot create the crash database folder {}: {}; crashes will not be "
                       "recorded",
                       r->database.string(), ec.message());
            // An empty path switches off event files, signal handlers and the sending of old files
            // together; panics are still posted and queued in memory.
            r->database.clear();
        }
    }
    {
        std::lock_guard lock(g_mutex);
        // Test and assignment share one lock, so of two concurrent init() calls one wins and the
        // other leaves before it touches the handlers.
        if (g_reporter) return std::unexpected(InitError{InitError::Kind::AlreadyInitialised, {}});
        g_reporter = r;
    }

    if (!r->database.empty()) {
        // The Reporter is already visible to set_tag() on other threads. Holding the mutex across
        // the install makes such a change come either before the text is built or after it is in
        // place.
        std::lock_guard lock(r->mutex);
        detail::install_fatal_signal_handlers(
            event_file(*r, r->crash_event_id),
            detail::signal_event_prefix(r->scope, r->crash_event_id));
    }
    ORVIK_INFO(kLogTarget, "Crash reporting started, release {}", r->scope.release);
    if (!r->handler_path.empty())
        ORVIK_DEBUG(kLogTarget, "Crash handler {} not used: crashes are recorded in-process",
                    r->handler_path.string());
    // Runs on the caller's thread, so init() returns only after these posts. The handlers are
    // installed by then, so a crash in between is recorded.
    if (!r->database.empty()) send_pending_files(*r);
    return ShutdownGuard();
}

void set_tag(std::string_view key, std::string_view value) {
    auto r = current();
    if (!r) return;
    std::lock_guard lock(r->mutex);
    r->scope.tags.insert_or_assign(std::string(key), std::string(value));
    update_signal_prefix(*r);
}

void set_user(const User& user) {
    auto r = current();
    if (!r) return;
    std::lock_guard lock(r->mutex);
    r->scope.user = user;
    update_signal_prefix(*r);
}

void capture_panic(std::string_view message, std::string_view file, unsigned line) {
    auto r = current();
    if (!r) return;
    const auto event_id = detail::new_event_id();
    std::string payload;
    {
        // Only the building of the payload needs the scope; the lock is gone before the post.
        std::lock_guard lock(r->mutex);
        payload = detail::panic_event(r->scope, event_id, message, file, line,
                                      std::chrono::system_clock::now());
    }
    if (send(*r, event_id, payload) != SendResult::Failed) return;

    QueuedEvent queued{event_id, std::move(payload), {}};
    if (!r->database.empty()) {
        const auto path = event_file(*r, event_id);
        // Event files name the operator: they are the user's alone.
        if (auto written = orvik_core::write_owner_only_file(path, queued.payload))
            queued.file = path;
        else
            ORVIK_WARN(kLogTarget, "Cannot write crash event file {}: {}", path.string(),
                       written.error());
    }
    std::lock_guard lock(r->mutex);
    // Queued even when no file could be written: shutdown() then holds the only second attempt.
    r->queue.push_back(std::move(queued));
}

void install_panic_hook() {
    // The Reporter is looked up at the time of the panic, so the hook may be set before init() and
    // does nothing while reporting is off.
    orvik_core::set_panic_hook([](const std::string& message, const std::source_location& where) {
        capture_panic(message, where.file_name(), static_cast<unsigned>(where.line()));
    });
}

}  // namespace orvik_crash
