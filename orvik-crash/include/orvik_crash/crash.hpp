#pragma once
// Crash and panic reporting to the crash-report service.
//
// One reporter per process: init() starts it, the returned ShutdownGuard ends it. While it
// runs:
// - panics (through install_panic_hook()) and capture_panic() build an event from the message,
//   the place, the release, the tags and the user, and send it at once, on the calling thread;
//   an event that cannot be sent is kept and retried when the guard is released, and written to
//   the database folder so that a later start sends it if that retry fails too;
// - a crash (a fatal signal on Linux: SIGSEGV, SIGILL, SIGABRT, SIGBUS, SIGFPE; on Windows an
//   exception no frame handles, or abort()) writes a fatal event into the database folder, and
//   the process then ends as it would have without us (of its signal; with the exception's
//   code, or exit code 3 after abort()); the next init() sends every event file found there and
//   deletes the ones the service took. Event files are readable by the user only (mode 0600 on
//   Linux; on Windows a protected DACL granting the user alone).
//
// Crashes are captured inside the crashing process: there is no separate handler process.
// Options::handler_path is accepted and kept for the platforms that have one.
//
// Sending is synchronous with a connect time-out of 5 s and a total of 10 s per event (see
// SystemHttpPost); a sequence of sends (pending files at init, retries at shutdown) stops at the
// first event the service does not take, so start-up and shutdown stay bounded.
//
// Events are posted as envelopes to Dsn::envelope_url() with the X-Sentry-Auth header and the
// content type "application/x-sentry-envelope": a header line {"event_id", "dsn", "sent_at"},
// an item header line {"type":"event","length":N} and the N bytes of the event JSON.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "orvik_crash/dsn.hpp"
#include "orvik_http/http.hpp"

namespace orvik_crash {

using orvik_http::HttpError;
using orvik_http::HttpPost;
using orvik_http::HttpRequest;
using orvik_http::HttpResponse;
using orvik_http::SystemHttpPost;

struct Options {
    std::string dsn;                      // empty: reporting disabled
    std::string release;                  // e.g. "0.21.8"
    std::filesystem::path handler_path;   // kept only (no handler process here)
    std::filesystem::path database_path;  // event files; empty: no crash capture
};

/// The operator as the service shows it. Empty members are left out of events;
/// ip_address "{{auto}}" asks the service to fill in the address it sees.
struct User {
    std::string id;
    std::string username;
    std::string email;
    std::string ip_address;
};

struct InitError {
    enum class Kind {
        Disabled,            // empty DSN: nothing is reported, nothing is logged
        InvalidDsn,          // reason: what is wrong with it (never the DSN itself)
        AlreadyInitialised,  // a reporter is running
    };
    Kind kind = Kind::Disabled;
    std::string reason;

    friend bool operator==(const InitError&, const InitError&) = default;
};

std::string to_string(const InitError& e);
std::string debug(const InitError& e);

/// Keeps the reporter running. Releasing it retries the events that could not be sent, stops
/// reporting and restores the crash handlers found at init (signal dispositions; on Windows the
/// unhandled-exception filter and the SIGABRT handler). Move-only.
class [[nodiscard]] ShutdownGuard {
  public:
    ShutdownGuard(ShutdownGuard&& other) noexcept;
    ShutdownGuard& operator=(ShutdownGuard&& other) noexcept;
    ShutdownGuard(const ShutdownGuard&) = delete;
    ShutdownGuard& operator=(const ShutdownGuard&) = delete;
    ~ShutdownGuard();

  private:
    friend std::expected<ShutdownGuard, InitError> init(Options, std::shared_ptr<HttpPost>);
    ShutdownGuard() = default;
    void release();
    bool active_ = true;
};

/// Starts the reporter: checks the DSN, creates the database folder, installs the crash handlers
/// (with room to run after a stack overflow on the calling thread: an alternate signal stack on
/// Linux, a larger stack guarantee on Windows) and sends the event files left by earlier runs. A
/// database folder that cannot be created is logged and reporting goes on without it. Call from the
/// main thread.
std::expected<ShutdownGuard, InitError> init(Options options, std::shared_ptr<HttpPost> http);

/// Sets a tag on every later event. Ignored while no reporter runs. Thread-safe.
void set_tag(std::string_view key, std::string_view value);

/// Sets the user of every later event. Ignored while no reporter runs. Thread-safe.
void set_user(const User& user);

/// Builds a fatal event for a panic with `message` at `file`:`line` and sends it (blocking).
/// Does nothing while no reporter runs. Thread-safe.
void capture_panic(std::string_view message, std::string_view file, unsigned line);

/// Makes orvik_core's panic hook call capture_panic(). Replaces any hook set before (no
/// chaining); panics before init() or after shutdown are not reported.
void install_panic_hook();

}  // namespace orvik_crash
