#include <utility>

#include "orvik_logger/logger.hpp"
#include "orvik_reporting/orvik_report.hpp"

namespace orvik_reporting::orvik_report {
namespace {

inline constexpr std::string_view kLogTarget = "orvik_reporting::orvik_report";

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) without control
// characters, so the key can go into a header line as it is.
bool valid_header_text(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7f) return false;
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if ((b & 0xe0) == 0xc0) {
            length = 2;
            cp = b & 0x1fu;
        } else if ((b & 0xf0) == 0xe0) {
            length = 3;
            cp = b & 0x0fu;
        } else if ((b & 0xf8) == 0xf0) {
            length = 4;
            cp = b & 0x07u;
        } else {
            return false;
        }
        if (i + length > s.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3fu);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

}  // namespace

ReportClient::ReportClient(std::string base_url, std::string function_key,
                           std::shared_ptr<orvik_http::HttpPost> http)
    : url_(std::move(base_url) + kReportsPath),
      function_key_(std::move(function_key)),
      http_(std::move(http)) {}

std::expected<ReportResponse, ReportError> ReportClient::send(const Report& report) const {
    auto body = serialize(report);
    if (!body) return std::unexpected(body.error());
    if (!valid_header_text(function_key_))
        return std::unexpected(ReportError{ReportError::Kind::InvalidApiKeyError, {}, {}});

    orvik_http::HttpRequest request;
    request.url = url_;
    request.headers = {{"Accept", "application/json"},
                       {"Content-Type", "application/json"},
                       {"x-functions-key", function_key_}};
    request.body = std::move(*body);

    const auto answer = http_->post(request);
    if (!answer) {
        ORVIK_ERROR(kLogTarget, "Error uploading report: {}", to_string(answer.error()));
        return std::unexpected(ReportError{
            ReportError::Kind::ServerError, "Invalid Response: " + to_string(answer.error()), {}});
    }
    if (answer->status >= 400) {
        ORVIK_ERROR(kLogTarget, "Error uploading report: {} {}", answer->status, answer->body);
        return std::unexpected(
            ReportError{ReportError::Kind::ServerError, "Invalid Response: " + answer->body, {}});
    }
    return parse_response(answer->body);
}

}  // namespace orvik_reporting::orvik_report
