#pragma once
// A service on 127.0.0.1 for the tests of HTTP clients: HTTPS with the loopback certificate (or
// plain HTTP), on a free port, answering by routes the test sets (or holding the answers back),
// recording every request it receives. The server runs on threads of its own from construction
// until destruction.
//
// The Windows build's services have no TLS: a service asked for HTTPS speaks plain HTTP there,
// base_url() says "http" and ca_file() is empty. A test that passes base_url() and ca_file() to
// its client runs unchanged on both platforms; what only TLS can show is tested on Linux.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nyra_test_support/loopback.hpp"

namespace nyra_test_support {

/// One request as the service received it.
struct ServiceRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// The first value of header `name` (names compare ignoring case); empty when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

/// What the service answers. An empty body is sent without content.
struct ServiceAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    /// Bytes ('x') sent after `body`, made as they go out: an answer larger than the test wants
    /// to hold in memory. LoopbackService::filler_sent() counts those that went out.
    std::uint64_t filler_bytes = 0;
    /// Further header lines of the answer ("Location", ...).
    std::vector<std::pair<std::string, std::string>> headers = {};
};

class LoopbackService {
  public:
    enum class Scheme { Https, Http };
    /// Chooses the answer to a request. Runs on the service's threads, without its lock held.
    using Responder = std::function<ServiceAnswer(const ServiceRequest&)>;

    /// How long wait_for_requests waits unless told otherwise: far longer than any exchange on
    /// loopback takes, so only a missing request runs into it.
    static constexpr std::chrono::milliseconds kWaitBound{10'000};

    /// HTTPS with a loopback certificate of its own (ca_file() is what a client trusts), or
    /// plain HTTP. (Plain HTTP in both cases on Windows.)
    explicit LoopbackService(Scheme scheme = Scheme::Https);
    /// HTTPS with `certificate`, which outlives the service: for a client that trusts one
    /// certificate for several services.
    explicit LoopbackService(const LoopbackCertificate& certificate);
    /// Releases held answers, stops the server and waits for its threads; a connection is never
    /// kept open between requests, so this does not wait for clients.
    ~LoopbackService();
    LoopbackService(const LoopbackService&) = delete;
    LoopbackService& operator=(const LoopbackService&) = delete;

    /// Whether the server got its port and is serving.
    bool running() const;
    int port() const;
    /// "https://127.0.0.1:<port>" (or "http://...").
    std::string base_url() const;
    /// The PEM file of the certificate the service presents; empty for plain HTTP.
    std::string ca_file() const;

    /// Answers `method` requests whose whole path matches the regular expression `path` with
    /// `responder`'s answer; replaces the route of the same method and expression. Routes may
    /// change at any time, also while requests arrive. A request no route matches gets 404.
    void on(std::string method, std::string path, Responder responder);
    /// The same with a fixed answer.
    void answer(std::string method, std::string path, ServiceAnswer answer);

    /// Holds back the answers to requests from now on: a request is received and recorded, and
    /// its connection stays open without an answer, as with a service that stalls, until
    /// release_answers() or the service's end.
    void hold_answers();
    /// Lets the held answers and every later one go.
    void release_answers();

    /// Every request received so far, routed or not, in order of arrival.
    std::vector<ServiceRequest> received() const;
    /// Waits until at least `count` requests were received or `bound` has passed; whether they
    /// were.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds bound = kWaitBound) const;
    /// Filler bytes (ServiceAnswer::filler_bytes) handed to the connections so far, all answers
    /// together: a client that stops reading leaves the rest unsent.
    std::uint64_t filler_sent() const;

  private:
    struct State;
    LoopbackService(Scheme scheme, const LoopbackCertificate* certificate);

    std::unique_ptr<LoopbackCertificate> own_certificate_;
    std::unique_ptr<State> state_;
};

/// A responder that answers `status` with the request repeated as a JSON object, as a service
/// or a proxy that echoes what it was sent: {"method": ..., "path": ..., "headers": {name:
/// value, ...}, "body": "..."}.
LoopbackService::Responder echo_request(int status);

}  // namespace nyra_test_support
