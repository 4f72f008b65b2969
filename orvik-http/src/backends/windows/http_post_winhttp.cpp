#include <windows.h>
// After windows.h:
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "orvik_http/http.hpp"
#include "orvik_http/loopback.hpp"
#include "transfer.hpp"
#include "winhttp_errors.hpp"

namespace orvik_http {
namespace {

using Clock = std::chrono::steady_clock;
using detail::Failure;

std::unexpected<HttpError> fail(Failure f) {
    return std::unexpected(HttpError{std::string(detail::failure_text(f))});
}
std::unexpected<HttpError> fail_with(DWORD code, DWORD secure_failure = 0) {
    return std::unexpected(HttpError{detail::winhttp_error_text(code, secure_failure)});
}
std::unexpected<HttpError> cancelled() {
    return std::unexpected(HttpError{kCancelled});
}

// ---- UTF-8 inside, UTF-16 for WinHTTP

std::optional<std::wstring> to_wide(std::string_view text) {
    if (text.empty()) return std::wstring();
    if (text.size() > INT_MAX) return std::nullopt;
    const int size = static_cast<int>(text.size());
    const int n =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
    return wide;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty() || wide.size() > INT_MAX) return {};
    const int size = static_cast<int>(wide.size());
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
    return text;
}

// ---- the URL

struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;  // path and query
    bool secure = false;
    bool loopback = false;
};

std::expected<Target, HttpError> crack(const std::string& url) {
    const auto wide = to_wide(url);
    if (!wide || wide->empty()) return fail(Failure::MalformedUrl);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Non-zero lengths ask for pointers into the URL.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide->c_str(), static_cast<DWORD>(wide->size()), 0, &parts))
        return fail_with(::GetLastError());
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return fail(Failure::UnsupportedProtocol);
    Target t;
    t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    if (t.host.empty()) return fail(Failure::MalformedUrl);
    t.port = parts.nPort;
    t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    t.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    t.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // The fragment stays with the client.
    if (const auto hash = t.object.find(L'#'); hash != std::wstring::npos) t.object.resize(hash);
    if (t.object.empty()) t.object = L"/";
    // An IPv6 address comes with or without its brackets, as the URL is written.
    std::string host = to_utf8(t.host);
    if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
    t.loopback = is_loopback_host(host);
    return t;
}

// ---- handles and the exchange with WinHTTP's callback

class Handle {
  public:
    explicit Handle(HINTERNET h = nullptr) : h_(h) {}
    ~Handle() {
        if (h_ != nullptr) ::WinHttpCloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

  private:
    HINTERNET h_;
};

// What the calling thread and WinHTTP's callback share for one request: the completion of the
// one operation under way, and the buffers WinHTTP reads from and writes into while it runs.
struct Exchange {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool completed = false;
    DWORD status = 0;          // WINHTTP_CALLBACK_STATUS_* of the completion
    DWORD bytes = 0;           // READ_COMPLETE: how many were read
    DWORD error = 0;           // REQUEST_ERROR: the error
    DWORD secure_failure = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a secure failure
    std::string body;          // the request's body
    std::array<char, 64 * 1024> buffer{};
};

// The request handle's context: a reference to its exchange that WinHTTP holds until it reports
// the handle closing, its last notification. So the callback always finds the exchange, also
// when post() has returned (a stop, a time-out) before the closing was complete.
using Keep = std::shared_ptr<Exchange>;

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* keep = reinterpret_cast<Keep*>(context);
    if (keep == nullptr) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        delete keep;
        return;
    }
    Exchange& ex = **keep;
    {
        std::lock_guard lock(ex.mutex);
        switch (status) {
            case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
                if (info != nullptr) ex.secure_failure = *static_cast<const DWORD*>(info);
                return;
            case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
                ex.bytes = length;
                break;
            case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
                ex.error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
                break;
            case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
                break;
            default:
                return;
        }
        ex.completed = true;
        ex.status = status;
    }
    ex.changed.notify_all();
}

constexpr DWORD kNotifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                 WINHTTP_CALLBACK_FLAG_HANDLES |
                                 WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;

void expect_completion(Exchange& ex) {
    std::lock_guard lock(ex.mutex);
    ex.completed = false;
}

// Waits for the completion of the operation under way: the notification it ended with, or its
// error, or kCancelled when the stop was requested first, or a time-out when the deadline
// passed first.
std::expected<DWORD, HttpError> completion(Exchange& ex, const std::stop_token& stop,
                                           Clock::time_point deadline) {
    std::unique_lock lock(ex.mutex);
    if (!ex.changed.wait_until(lock, stop, deadline, [&] { return ex.completed; }))
        return stop.stop_requested() ? cancelled() : fail(Failure::TimedOut);
    if (ex.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
        return fail_with(ex.error, ex.secure_failure);
    return ex.status;
}

int milliseconds(std::chrono::milliseconds ms) {
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(ms.count(), 1, INT_MAX));
}

// A session of its own for every request: loopback never through a proxy; otherwise the
// system's proxy settings, automatic configuration included (Windows 8.1 and later), or
// WinHTTP's configured proxy where the system cannot do that.
HINTERNET open_session(bool loopback) {
    constexpr auto open = [](DWORD access) {
        // No user agent, as on Linux.
        return ::WinHttpOpen(nullptr, access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                             WINHTTP_FLAG_ASYNC);
    };
    if (loopback) return open(WINHTTP_ACCESS_TYPE_NO_PROXY);
    HINTERNET session = open(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY);
    if (session == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER)
        session = open(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
    return session;
}

std::wstring header_lines(const HttpRequest& request, bool& valid) {
    std::string lines;
    for (const auto& [name, value] : request.headers) lines += name + ": " + value + "\r\n";
    auto wide = to_wide(lines);
    valid = wide.has_value();
    return wide.value_or(std::wstring());
}

}  // namespace

SystemHttpPost::SystemHttpPost(Timeouts timeouts, std::string ca_file, std::size_t max_answer_bytes)
    : timeouts_(timeouts), ca_file_(std::move(ca_file)), max_answer_bytes_(max_answer_bytes) {}

std::expected<HttpResponse, HttpError> SystemHttpPost::post(const HttpRequest& request) {
    if (request.stop.stop_requested()) return cancelled();
    if (!ca_file_.empty()) return std::unexpected(HttpError{kCaFileUnsupported});
    const auto start = Clock::now();
    const auto deadline = start + timeouts_.total;
    const auto connect_deadline = std::min(deadline, start + timeouts_.connect);

    auto target = crack(request.url);
    if (!target) return std::unexpected(target.error());
    bool headers_valid = false;
    const std::wstring headers = header_lines(request, headers_valid);
    if (!headers_valid) return std::unexpected(HttpError{"a request header is not UTF-8 text"});
    if (request.body.size() > MAXDWORD) return std::unexpected(HttpError{"request body too large"});

    Handle session(open_session(target->loopback));
    if (!session) return fail_with(::GetLastError());
    // WinHTTP's own time-outs stand behind the deadlines kept here.
    const int connect_ms = milliseconds(timeouts_.connect);
    const int total_ms = milliseconds(timeouts_.total);
    if (!::WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, total_ms, total_ms))
        return fail_with(::GetLastError());
    Handle connection(::WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
    if (!connection) return fail_with(::GetLastError());
    Handle handle(::WinHttpOpenRequest(connection.get(), L"POST", target->object.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       target->secure ? WINHTTP_FLAG_SECURE : 0));
    if (!handle) return fail_with(::GetLastError());
    HINTERNET req = handle.get();

    // No redirects (a 3xx answer is the answer) and no cookies kept between requests.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    if (!::WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features))
        return fail_with(::GetLastError());
    if (!headers.empty() &&
        !::WinHttpAddRequestHeaders(req, headers.c_str(), static_cast<DWORD>(-1L),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return fail_with(::GetLastError());

    auto ex = std::make_shared<Exchange>();
    ex->body = request.body;
    auto keep = std::make_unique<Keep>(ex);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(keep.get());
    if (!::WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
        return fail_with(::GetLastError());
    if (::WinHttpSetStatusCallback(req, &on_status, kNotifications, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK)
        return fail_with(::GetLastError());
    // From here the handle's closing notification frees the reference.
    (void)keep.release();

    // Sent, with the connection, the name lookup and the TLS handshake before it, within the
    // connect time-out.
    expect_completion(*ex);
    const auto size = static_cast<DWORD>(ex->body.size());
    if (!::WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              size == 0 ? WINHTTP_NO_REQUEST_DATA : ex->body.data(), size, size,
                              context))
        return fail_with(::GetLastError());
    if (auto done = completion(*ex, request.stop, connect_deadline); !done)
        return std::unexpected(done.error());

    expect_completion(*ex);
    if (!::WinHttpReceiveResponse(req, nullptr)) return fail_with(::GetLastError());
    if (auto done = completion(*ex, request.stop, deadline); !done)
        return std::unexpected(done.error());

    HttpResponse response;
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!::WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                               WINHTTP_NO_HEADER_INDEX))
        return fail(Failure::WeirdReply);
    response.status = static_cast<long>(status);

    // The answer, up to the cap: reading stops at the first piece past it.
    detail::AnswerSink sink(response.body, max_answer_bytes_);
    for (;;) {
        expect_completion(*ex);
        if (!::WinHttpReadData(req, ex->buffer.data(), static_cast<DWORD>(ex->buffer.size()),
                               nullptr))
            return fail_with(::GetLastError());
        if (auto done = completion(*ex, request.stop, deadline); !done)
            return std::unexpected(done.error());
        DWORD got = 0;
        {
            std::lock_guard lock(ex->mutex);
            got = ex->bytes;
        }
        if (got == 0) break;
        if (!sink.take({ex->buffer.data(), got}))
            return std::unexpected(HttpError{detail::answer_too_large(max_answer_bytes_)});
    }
    return response;
}

}  // namespace orvik_http
