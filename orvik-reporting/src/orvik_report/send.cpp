#include <algorithm>
#include <utility>

#include "orvik_core/loggable_text.hpp"
#include "orvik_core/utf8.hpp"
#include "orvik_logger/logger.hpp"
#include "orvik_reporting/orvik_report.hpp"

namespace orvik_reporting::orvik_report {
namespace {

inline constexpr std::string_view kLogTarget = "orvik_reporting::orvik_report";

// Well-formed UTF-8 without control characters, so the key can go into a header line as it
// is.
bool valid_header_text(std::string_view s) {
    const auto is_control = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f;
    };
    return orvik_core::is_valid_utf8(s) && std::ranges::none_of(s, is_control);
}

}  // namespace

ReportClient::ReportClient(std::string base_url, std::string function_key,
                           std::shared_ptr<orvik_http::HttpPost> http)
    : url_(std::move(base_url) + kReportsPath),
      function_key_(std::move(function_key)),
      http_(std::move(http)) {}

std::expected<Delivery, ReportError> ReportClient::send(const Report& report) const {
    auto body = serialize(report);
    if (!body) return std::unexpected(body.error());
    return send_json(std::move(*body));
}

std::expected<Delivery, ReportError> ReportClient::send_json(std::string json,
                                                             const SendOptions& options) const {
    if (function_key_.empty()) {
        // An unprovisioned station: the service would refuse the report anyway.
        ORVIK_ERROR(kLogTarget, "Error uploading report: no function key is set");
        return std::unexpected(ReportError{ReportError::Kind::InvalidApiKeyError, {}, {}});
    }
    if (!valid_header_text(function_key_))
        return std::unexpected(ReportError{ReportError::Kind::InvalidApiKeyError, {}, {}});

    orvik_http::HttpRequest request;
    request.url = url_;
    request.headers = {{"Accept", "application/json"},
                       {"Content-Type", "application/json"},
                       {"x-functions-key", function_key_}};
    if (!options.idempotency_key.empty())
        request.headers.emplace_back("Idempotency-Key", options.idempotency_key);
    request.body = std::move(json);
    request.stop = options.stop;

    const auto answer = http_->post(request);
    // A service (or a proxy) that echoes the request in its answer would repeat the key.
    const std::string_view secrets[] = {function_key_};
    if (!answer) {
        ORVIK_ERROR(kLogTarget, "Error uploading report: {}", to_string(answer.error()));
        return std::unexpected(ReportError{
            ReportError::Kind::ServerError, "Invalid Response: " + to_string(answer.error()), {}});
    }
    if (answer->status < 200 || answer->status >= 300) {
        // The answer may be anything a proxy or a failing service sends back: it is logged and
        // carried as loggable text, without the key, capped and with its control characters
        // escaped. Only a 2xx means the service kept the report; a redirect or an interim
        // answer did not store it.
        const auto shown = orvik_core::loggable_text(answer->body, secrets);
        ORVIK_ERROR(kLogTarget, "Error uploading report: {} {}", answer->status, shown);
        return std::unexpected(ReportError{
            ReportError::Kind::ServerError, "Invalid Response: " + shown, {}, answer->status});
    }
    Delivery delivery{answer->status, std::nullopt};
    auto response = parse_response(answer->body);
    if (response) {
        response->report_id = orvik_core::redact(response->report_id, secrets);
        if (response->details) response->details = orvik_core::redact(*response->details, secrets);
        delivery.response = std::move(*response);
    } else {
        // The service stored the report; an answer we cannot read must not make it send again.
        ORVIK_WARN(kLogTarget, "Report accepted (status {}), but the answer cannot be read: {}",
                   answer->status, response.error().text);
    }
    return delivery;
}

}  // namespace orvik_reporting::orvik_report
