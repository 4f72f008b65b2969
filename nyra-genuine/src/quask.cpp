#include "nyra_genuine/quask.hpp"

#include <utility>

#include <fmt/format.h>

#include "orvik_core/json.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra_genuine::quask {
namespace {

constexpr const char* kTarget = "nyra_genuine::quask";

// Width of a hardware identifier; wider than the 32 digits a 128-bit value needs.
constexpr std::size_t kHardwareIdDigits = 45;

// Answer bodies go into log lines. A misbehaving peer (a proxy's error page, a captive portal)
// can send anything: keep a line a line and keep it short.
constexpr std::size_t kLoggedBodyBytes = 4096;

std::string loggable_body(std::string_view body) {
    std::string_view shown = body.substr(0, std::min(body.size(), kLoggedBodyBytes));
    // Do not end in the middle of a UTF-8 sequence.
    if (shown.size() < body.size())
        while (!shown.empty() && (static_cast<unsigned char>(body[shown.size()]) & 0xC0) == 0x80)
            shown.remove_suffix(1);
    std::string out;
    out.reserve(shown.size());
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7F)
            out += fmt::format("\\x{:02x}", byte);
        else
            out += c;
    }
    if (shown.size() < body.size()) out += fmt::format("... ({} bytes in all)", body.size());
    return out;
}

ValidationError invalid_nyra() {
    return ValidationError{ValidationError::Kind::InvalidNyra, {}};
}

std::string optional_debug(const std::optional<std::string>& text) {
    return text ? fmt::format("Some({:?})", *text) : std::string("None");
}

}  // namespace

std::string debug(const ComputerParameters& p) {
    return fmt::format(
        "ComputerParameters {{ hardware_uuid: {:?}, mac_address: {:?}, serial_number: {:?} }}",
        p.hardware_uuid, p.mac_address, p.serial_number);
}

std::string debug(const NyraParameters& p) {
    return fmt::format("NyraParameters {{ hardware_id: {:?}, receipt: {} }}", p.hardware_id,
                       optional_debug(p.receipt));
}

std::string debug(const Parameters& p) {
    return fmt::format("Parameters {{ computer: {}, nyra_device: {} }}", debug(p.computer),
                       debug(p.nyra_device));
}

std::string hardware_id(u128 nyra_id) {
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789ABCDEF"[static_cast<unsigned>(nyra_id & 0xF)]);
        nyra_id >>= 4;
    } while (nyra_id != 0);
    return std::string(kHardwareIdDigits - digits.size(), '0') + digits;
}

std::string to_string(const ValidationError& e) {
    switch (e.kind) {
        case ValidationError::Kind::JsonError:
            return "Error serializing to json: " + e.json_error;
        case ValidationError::Kind::ErrorFetchingComputerInfo:
            return "Failed to fetch computer info";
        case ValidationError::Kind::InvalidNyra:
            return "Nyra reported invalid from server";
    }
    return "Unknown validation error";
}

std::string debug(const ValidationError& e) {
    switch (e.kind) {
        case ValidationError::Kind::JsonError:
            return fmt::format("JsonError({:?})", e.json_error);
        case ValidationError::Kind::ErrorFetchingComputerInfo:
            return "ErrorFetchingComputerInfo";
        case ValidationError::Kind::InvalidNyra:
            return "InvalidNyra";
    }
    return "Unknown";
}

std::expected<std::string, ValidationError> to_json(const Parameters& p) {
    orvik_core::Json body = orvik_core::Json::object();
    body["computer"] = orvik_core::Json::object();
    body["computer"]["hardware_uuid"] = p.computer.hardware_uuid;
    body["computer"]["mac_address"] = p.computer.mac_address;
    body["computer"]["serial_number"] = p.computer.serial_number;
    body["nyra_device"] = orvik_core::Json::object();
    body["nyra_device"]["hardware_id"] = p.nyra_device.hardware_id;
    body["nyra_device"]["receipt"] = orvik_core::json_or_null(p.nyra_device.receipt);
    auto text = orvik_core::to_json_text(body);  // compact: no whitespace at all
    if (!text)
        return std::unexpected(
            ValidationError{ValidationError::Kind::JsonError, std::move(text.error().detail)});
    return std::move(*text);
}

ServiceConfig service_config(const nyra::settings::Settings& settings) {
    return ServiceConfig{settings.validation_base_url,
                         Credentials{settings.validation_access_id, settings.validation_secret}};
}

std::unique_ptr<orvik_http::HttpPost> make_service_http(std::string ca_file) {
    return std::make_unique<orvik_http::CurlHttpPost>(
        orvik_http::CurlHttpPost::Timeouts{kConnectTimeout, kTotalTimeout}, std::move(ca_file));
}

Client::Client(ServiceConfig config, std::unique_ptr<orvik_http::HttpPost> http,
               std::unique_ptr<MacAddressLookup> mac_lookup, UtcClock clock)
    : config_(std::move(config)),
      http_(std::move(http)),
      mac_lookup_(std::move(mac_lookup)),
      clock_(std::move(clock)) {}

Client Client::from_settings(const nyra::settings::Settings& settings, std::string ca_file) {
    return Client(service_config(settings), make_service_http(std::move(ca_file)),
                  system_mac_address_lookup());
}

std::expected<ComputerParameters, ValidationError> Client::computer_parameters() {
    const auto mac = mac_lookup_->mac_address();
    if (!mac) {
        ORVIK_ERROR(kTarget, "Failed to fetch computer info: {}", to_string(mac.error()));
        return std::unexpected(
            ValidationError{ValidationError::Kind::ErrorFetchingComputerInfo, {}});
    }
    ComputerParameters computer;
    computer.mac_address = format_mac_address(*mac);
    return computer;
}

std::expected<void, ValidationError> Client::validate(const Parameters& parameters) {
    auto body = to_json(parameters);
    if (!body) {
        ORVIK_ERROR(kTarget, "{}", to_string(body.error()));
        return std::unexpected(body.error());
    }
    // An unprovisioned station would otherwise send a request signed with an empty key.
    if (config_.base_url.empty() || config_.credentials.access_id.empty() ||
        config_.credentials.secret.empty()) {
        ORVIK_ERROR(kTarget, "Error validating nyra: the validation service is not configured");
        return std::unexpected(invalid_nyra());
    }
    auto request =
        signed_request(config_.base_url, std::move(*body), config_.credentials, clock_());
    if (!request) {
        ORVIK_ERROR(kTarget, "Error validating nyra: {}", request.error());
        return std::unexpected(invalid_nyra());
    }

    const auto response = http_->post(*request);
    if (!response) {
        ORVIK_ERROR(kTarget, "Error validating nyra: {}", response.error().message);
        return std::unexpected(invalid_nyra());
    }
    // Only an explicit acceptance counts: redirects are not followed, so a 3xx answer means the
    // service itself never saw the request.
    if (response->status < 200 || response->status >= 300) {
        ORVIK_ERROR(kTarget, "Error validating nyra: {} {}", response->status,
                    loggable_body(response->body));
        return std::unexpected(invalid_nyra());
    }
    ORVIK_TRACE(kTarget, "Valid nyra: {}", loggable_body(response->body));
    return {};
}

}  // namespace nyra_genuine::quask
