// The loopback server of the bench's services.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>
#include <orvik_logger/logger.hpp>

#include "nyra_sim_services/services.hpp"
#include "services_internal.hpp"

namespace nyra::sim::services {

namespace {
// The most a request body may hold: a report with its machine profile takes a few kilobytes.
constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;
// A multiple of three bytes encodes without '=' padding: 42 / 3 * 4 = 56, and likewise 66 / 3 * 4
// = 88 for the secret.
constexpr std::size_t kFunctionKeyRandomBytes = 42;  // 56 characters
constexpr std::size_t kSecretRandomBytes = 66;       // 88 characters
}  // namespace

// What the request handlers and the listening thread work on. They hold a raw pointer to it, so it
// lives on the heap, where its address stays the same when the owning unique_ptr moves, and it
// must outlive the thread.
struct BenchServices::State {
    ServicesOptions options;
    std::string function_key;
    httplib::Server server;
    std::thread thread;
    // Set once listening has returned, so that the wait in start also ends when the accept loop
    // fails or finishes before it was seen running.
    std::atomic<bool> ended{false};
    int port = -1;
    // The server runs handlers on several threads, while the keeper's counter and its search
    // before writing need one report at a time.
    std::mutex reports_lock;
    // Null without the report service; the route that uses it is then not registered either.
    std::unique_ptr<ReportKeeper> keeper;
};

BenchServices::BenchServices(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Prepares everything before the thread starts: credentials, report folder, keeper, routes, then
// the port. The handlers can therefore read the options without a lock, as nothing changes them
// afterwards. Each error return comes before the thread exists, so there is nothing to stop on
// those paths.
std::expected<std::unique_ptr<BenchServices>, std::string> BenchServices::start(
    ServicesOptions options) {
    auto state = std::make_unique<State>();
    // A secret given by the caller is kept. A failed random source leaves an empty text, which the
    // test below catches for both credentials.
    if (options.rules.secret.empty()) options.rules.secret = random_base64(kSecretRandomBytes);
    state->function_key = random_base64(kFunctionKeyRandomBytes);
    if (options.rules.secret.empty() || state->function_key.empty()) {
        return std::unexpected("no random bytes for the bench's credentials");
    }
    if (options.reports) {
        std::error_code ec;
        std::filesystem::create_directories(options.received_reports, ec);
        // The second test covers a path that exists but is no folder.
        if (ec || !std::filesystem::is_directory(options.received_reports)) {
            return std::unexpected("cannot make the folder for received reports " +
                                   options.received_reports.string() +
                                   (ec ? ": " + ec.message() : std::string()));
        }
        // Must come before the options are moved into the state, since it still reads the folder
        // from them.
        state->keeper =
            std::make_unique<ReportKeeper>(options.received_reports, state->function_key);
    }
    state->options = std::move(options);
    State* s = state.get();
    s->server.set_payload_max_length(kMaxBodyBytes);
    if (s->options.validation) {
        s->server.Post(
            "/api/v1/validation", [s](const httplib::Request& req, httplib::Response& res) {
                // A header that is absent arrives as an empty text, so check_validation_request
                // decides what its absence means.
                ValidationRequest request{.path = req.path,
                                          .content_type = req.get_header_value("Content-Type"),
                                          .content_md5 = req.get_header_value("Content-MD5"),
                                          .date = req.get_header_value("Date"),
                                          .authorization = req.get_header_value("Authorization"),
                                          .body = req.body};
                // Needs no lock: the check keeps no state and the rules stay constant while the
                // server runs.
                const auto verdict = check_validation_request(request, s->options.rules, utc_now());
                ORVIK_INFO(kServicesLogTarget, "Bench validation service: {} {}", verdict.status,
                           verdict.body);
                res.status = verdict.status;
                res.set_content(verdict.body, "application/json");
            });
    }
    if (s->options.reports) {
        s->server.Post("/api/reports", [s](const httplib::Request& req, httplib::Response& res) {
            Answer verdict;
            {
                // Held for the search and the write together; otherwise two simultaneous posts
                // with the same Idempotency-Key could both find nothing and both be stored.
                // Logging waits until it is released.
                const std::scoped_lock lock(s->reports_lock);
                verdict = s->keeper->receive(req.get_header_value("x-functions-key"),
                                             req.get_header_value("Idempotency-Key"), req.body,
                                             utc_now());
            }
            ORVIK_INFO(kServicesLogTarget, "Bench report service: {} {}", verdict.status,
                       verdict.body);
            res.status = verdict.status;
            res.set_content(verdict.body, "application/json");
        });
    }
    // Binding here rather than on the thread makes the port known before start returns and lets a
    // failure reach the caller as an error text.
    s->port = s->server.bind_to_any_port("127.0.0.1");
    if (s->port <= 0) return std::unexpected("cannot listen on 127.0.0.1");
    s->thread = std::thread([s] {
        s->server.listen_after_bind();
        s->ended = true;
    });
    // stop() ends only an accept loop that runs; wait until it does (the socket already
    // listens, so a client that comes meanwhile waits in the backlog).
    while (!s->server.is_running() && !s->ended) std::this_thread::yield();
    // The constructor is private, so std::make_unique cannot call it.
    return std::unique_ptr<BenchServices>(new BenchServices(std::move(state)));
}

// Stops the accept loop and joins before the state is freed, because the thread and handlers still
// use it. Destroying a thread that is still joinable would terminate the process.
BenchServices::~BenchServices() {
    if (state_ && state_->thread.joinable()) {
        state_->server.stop();
        state_->thread.join();
    }
}

std::string BenchServices::base_url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port);
}
std::uint16_t BenchServices::port() const {
    // The cast loses nothing: start hands out an object only when the port is above 0, and ports
    // end at 65535.
    return static_cast<std::uint16_t>(state_->port);
}
const std::string& BenchServices::access_id() const {
    return state_->options.rules.access_id;
}
const std::string& BenchServices::secret() const {
    return state_->options.rules.secret;
}
const std::string& BenchServices::function_key() const {
    return state_->function_key;
}
const std::filesystem::path& BenchServices::received_reports() const {
    // The function returns a reference, so the empty answer needs an object that outlasts the
    // call. The options may name a folder even when the report service is off.
    static const std::filesystem::path none;
    return state_->options.reports ? state_->options.received_reports : none;
}
bool BenchServices::validation() const {
    return state_->options.validation;
}
bool BenchServices::reports() const {
    return state_->options.reports;
}

}  // namespace nyra::sim::services
