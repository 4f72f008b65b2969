#include "nyra_test_support/loopback_service.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "loopback_server.hpp"

namespace nyra_test_support {

namespace {

// Folds ASCII letters only, whatever the locale, so "X-Key" equals "x-key".
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

// The first header of that name wins. A missing header and an empty one both give an empty string;
// has_header() tells them apart.
std::string ServiceRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) return value;
    return {};
}

bool ServiceRequest::has_header(std::string_view name) const {
    return std::ranges::any_of(headers, [&](const auto& h) { return same_name(h.first, name); });
}

struct LoopbackService::State {
    struct Route {
        std::string method;
        std::string pattern;
        std::regex path;
        Responder responder;
    };

    std::unique_ptr<httplib::Server> server;
    std::string scheme;
    std::string ca_file;
    int port = -1;
    std::thread thread;
    // Set when the accept loop returns, so that the constructor's wait also ends if the loop stops
    // before it is ever seen running.
    std::atomic<bool> ended{false};
    std::atomic<std::uint64_t> filler_sent{0};

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<Route> routes;
    std::vector<ServiceRequest> received;
    bool holding = false;
    std::condition_variable released;

    void handle(const httplib::Request& request, httplib::Response& response) {
        ServiceRequest r{request.method, request.path, {}, request.body};
        for (const auto& header : request.headers) r.headers.push_back(header);
        Responder responder;
        {
            std::lock_guard lock(mutex);
            // Recorded before the route is looked up, so requests answered with 404 are in the
            // record too.
            received.push_back(r);
            // Routes are tried in the order they were first set, and the pattern must match the
            // whole path: "/api/items" does not match "/api/items/7".
            const auto route = std::ranges::find_if(routes, [&](const Route& candidate) {
                return candidate.method == r.method && std::regex_match(r.path, candidate.path);
            });
            // Copied so that it can run without the lock: a responder may then call the service's
            // own methods, and on() may replace the route meanwhile. A request already held keeps
            // the responder chosen here.
            if (route != routes.end()) responder = route->responder;
        }
        arrived.notify_all();
        {
            std::unique_lock lock(mutex);
            // The request is already recorded at this point, so a test can wait for its arrival
            // and act while the client still has no answer.
            released.wait(lock, [&] { return !holding; });
        }
        const ServiceAnswer answer = responder ? responder(r) : ServiceAnswer{404, {}, {}};
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) response.set_header(name, value);
        if (answer.filler_bytes > 0) {
            send_with_filler(answer, response);
        } else if (!answer.body.empty()) {
            response.set_content(answer.body, answer.content_type.c_str());
        }
    }

    // The body, then the filler in pieces of one shared buffer, as the connection takes them.
    void send_with_filler(const ServiceAnswer& answer, httplib::Response& response) {
        static const std::string kFiller(64 * 1024, 'x');
        // The provider runs after handle() has returned and its `answer` is gone, hence the copy
        // of the body in the capture.
        response.set_content_provider(
            answer.body.size() + answer.filler_bytes, answer.content_type,
            [this, body = answer.body](std::size_t offset, std::size_t length,
                                       httplib::DataSink& sink) {
                // A 5-byte body with 300 KiB of filler makes 307205 bytes: the call at offset 0
                // writes the 5 bytes, and later calls write at most 64 KiB each, so five pieces if
                // each is taken whole. `length` keeps the last one within the total.
                if (offset < body.size()) {
                    const std::size_t n = std::min(length, body.size() - offset);
                    return sink.write(body.data() + offset, n);
                }
                const std::size_t n = std::min(length, kFiller.size());
                // Counted first, so that a client holding the whole answer finds it counted.
                filler_sent += n;
                return sink.write(kFiller.data(), n);
            });
    }
};

LoopbackService::LoopbackService(Scheme scheme) : LoopbackService(scheme, nullptr) {}

LoopbackService::LoopbackService(const LoopbackCertificate& certificate)
    : LoopbackService(Scheme::Https, &certificate) {}

LoopbackService::LoopbackService(Scheme scheme, const LoopbackCertificate* certificate)
    : state_(std::make_unique<State>()) {
    // The service keeps this certificate as a member because make_loopback_server() needs one that
    // outlives the server.
    if (scheme == Scheme::Https && certificate == nullptr) {
        own_certificate_ = std::make_unique<LoopbackCertificate>();
        certificate = own_certificate_.get();
    }
    auto made = detail::make_loopback_server(scheme == Scheme::Https ? certificate : nullptr);
    state_->server = std::move(made.server);
    state_->scheme = std::move(made.scheme);
    state_->ca_file = std::move(made.ca_file);
    auto& server = *state_->server;
    // Returning here leaves the port at -1 and no thread started: running() is false and the
    // destructor has nothing to stop.
    if (!server.is_valid()) return;

    // One request per connection: no idle client connection holds up the stop.
    server.set_keep_alive_max_count(1);
    // Captures the heap-allocated State, whose address stays fixed; the destructor joins the
    // server's thread before that State goes away.
    const httplib::Server::Handler handler = [state = state_.get()](const httplib::Request& q,
                                                                    httplib::Response& a) {
        state->handle(q, a);
    };
    server.Get(".*", handler)
        .Post(".*", handler)
        .Put(".*", handler)
        .Patch(".*", handler)
        .Delete(".*", handler)
        .Options(".*", handler);

    state_->port = server.bind_to_any_port("127.0.0.1");
    if (state_->port <= 0) return;
    state_->thread = std::thread([state = state_.get()] {
        state->server->listen_after_bind();
        state->ended = true;
    });
    // stop() ends only an accept loop that runs; the socket listens already, so clients could
    // connect even now.
    while (!server.is_running() && !state_->ended) std::this_thread::yield();
}

// Held answers are released first: a handler still waiting in handle() would keep the server's
// thread from finishing, and join() would not return.
LoopbackService::~LoopbackService() {
    release_answers();
    if (state_->thread.joinable()) {
        state_->server->stop();
        state_->thread.join();
    }
}

bool LoopbackService::running() const {
    return state_->port > 0 && state_->server->is_running();
}

int LoopbackService::port() const {
    return state_->port;
}

std::string LoopbackService::base_url() const {
    return state_->scheme + "://127.0.0.1:" + std::to_string(state_->port);
}

std::string LoopbackService::ca_file() const {
    return state_->ca_file;
}

// A route is identified by its method and the text of its pattern. Setting it again swaps the
// responder in place and keeps its position; two different patterns that match the same path both
// stay, and the earlier one answers.
void LoopbackService::on(std::string method, std::string path, Responder responder) {
    std::lock_guard lock(state_->mutex);
    auto& routes = state_->routes;
    const auto same = std::ranges::find_if(
        routes, [&](const State::Route& r) { return r.method == method && r.pattern == path; });
    if (same != routes.end()) {
        same->responder = std::move(responder);
        return;
    }
    // Built before `path` is moved from, and before the list changes: an invalid pattern throws
    // and leaves the routes as they were.
    std::regex expression(path);
    routes.push_back(
        {std::move(method), std::move(path), std::move(expression), std::move(responder)});
}

void LoopbackService::answer(std::string method, std::string path, ServiceAnswer answer) {
    on(std::move(method), std::move(path),
       [answer = std::move(answer)](const ServiceRequest&) { return answer; });
}

void LoopbackService::hold_answers() {
    std::lock_guard lock(state_->mutex);
    state_->holding = true;
}

void LoopbackService::release_answers() {
    {
        // The flag changes under the mutex so that a handler between testing it and going to sleep
        // cannot miss the notification.
        std::lock_guard lock(state_->mutex);
        state_->holding = false;
    }
    state_->released.notify_all();
}

std::vector<ServiceRequest> LoopbackService::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

LoopbackService::Responder echo_request(int status) {
    return [status](const ServiceRequest& r) {
        nlohmann::json headers = nlohmann::json::object();
        // Of several headers spelled the same, the last value is kept.
        for (const auto& [name, value] : r.headers) headers[name] = value;
        const nlohmann::json echo = {
            {"method", r.method}, {"path", r.path}, {"headers", headers}, {"body", r.body}};
        // Bytes that are not valid UTF-8 are replaced in the output; with the default handler
        // dump() would throw on them.
        return ServiceAnswer{status,
                             echo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    };
}

// Counts requests since the service started, so it returns at once if enough have already come,
// and false when `bound` passes first.
bool LoopbackService::wait_for_requests(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(state_->mutex);
    return state_->arrived.wait_for(lock, bound, [&] { return state_->received.size() >= count; });
}

// May run ahead of what the client has received, since a piece is counted before it is written.
std::uint64_t LoopbackService::filler_sent() const {
    return state_->filler_sent;
}

}  // namespace nyra_test_support
