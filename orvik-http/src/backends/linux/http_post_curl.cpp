#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <utility>

#include "orvik_http/http.hpp"
#include "orvik_http/loopback.hpp"
#include "transfer.hpp"

namespace orvik_http {
namespace {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The answer is kept up to the cap, and the transfer stopped at the first byte past it.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<detail::AnswerSink*>(user);
    const std::size_t n = size * count;
    // Fewer bytes taken than given: libcurl ends the transfer (CURLE_WRITE_ERROR).
    return sink.take({data, n}) ? n : 0;
}

// A proxy from the environment must not see traffic meant for this machine.
bool url_is_loopback(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
    const bool loopback = is_loopback_host(host);
    curl_free(host);
    return loopback;
}

// libcurl's progress callback: asked while the transfer runs, at least about once a second
// also while nothing moves (waiting for the answer); non-zero abandons the transfer.
int stop_requested(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

}  // namespace

SystemHttpPost::SystemHttpPost(Timeouts timeouts, std::string ca_file, std::size_t max_answer_bytes)
    : timeouts_(timeouts), ca_file_(std::move(ca_file)), max_answer_bytes_(max_answer_bytes) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<HttpResponse, HttpError> SystemHttpPost::post(const HttpRequest& request) {
    if (request.stop.stop_requested()) return std::unexpected(HttpError{kCancelled});
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(HttpError{"cannot create an HTTP handle"});
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        const auto line = name + ": " + value;
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (extended == nullptr) return std::unexpected(HttpError{"out of memory"});
        (void)headers.release();
        headers.reset(extended);
    }
    // libcurl would otherwise add "Expect: 100-continue" to larger bodies and wait for it.
    if (curl_slist* extended = curl_slist_append(headers.get(), "Expect:")) {
        (void)headers.release();
        headers.reset(extended);
    }

    HttpResponse response;
    detail::AnswerSink answer(response.body, max_answer_bytes_);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    if (url_is_loopback(request.url)) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // Certificate checks stay on; a test or a station may name the authority it trusts.
    if (!ca_file_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
    // A requested stop abandons the transfer wherever it is.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &stop_requested);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &request.stop);

    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(HttpError{kCancelled});
    if (answer.too_large())
        return std::unexpected(HttpError{detail::answer_too_large(max_answer_bytes_)});
    // curl_easy_strerror names the failure without the host or the request.
    if (code != CURLE_OK) return std::unexpected(HttpError{curl_easy_strerror(code)});
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace orvik_http
