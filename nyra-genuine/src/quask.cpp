/*
 * Describes a computer and its Nyra device as JSON, sends that to the validation service in a
 * signed POST, and reduces the answer to success or a ValidationError. A caller takes the
 * computer's part from computer_parameters, which asks the MAC lookup, adds the device's part and
 * hands both to validate. There to_json makes the body, signed_request signs it and http_ sends
 * it. The cause of a failed lookup, signing or exchange goes to the log, while the caller gets
 * just the error's kind.
 */
#include "nyra_genuine/quask.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "orvik_core/json.hpp"
#include "orvik_core/kind_table.hpp"
#include "orvik_core/loggable_text.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra_genuine::quask {
namespace {

// Width of a hardware identifier; wider than the 32 digits a 128-bit value needs.
constexpr std::size_t kHardwareIdDigits = 45;

// The one error validate returns for each failure after the body is built, so a caller can't tell
// an unreachable service from a refusal; the log can.
ValidationError invalid_nyra() {
    return ValidationError{ValidationError::Kind::InvalidNyra, {}};
}

// The signature of a signed request: the end of its Authorization header, after the access
// identifier and its ':' (Base64 has no ':').
std::string_view request_signature(const orvik_http::HttpRequest& request) {
    // The name is matched exactly as signed_request writes it. From "scheme id:abc=" the result is
    // "abc="; the last colon is used, so an access identifier with a colon of its own does no
    // harm. The view points into the request, which must outlive it.
    for (const auto& [name, value] : request.headers) {
        if (name != "Authorization") continue;
        const std::string_view authorization = value;
        const auto colon = authorization.rfind(':');
        return colon == std::string_view::npos ? authorization : authorization.substr(colon + 1);
    }
    return {};
}

// Keeps an absent receipt apart from an empty one: None against Some("").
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

// Upper-case hexadecimal, lowest digit first taken and each next one put in front, then zeros on
// the left up to the fixed width. For 500 the loop takes 4, F and 1, giving "1F4", and 42 zeros go
// before it. A 128-bit value has at most 32 digits, so the subtraction for the padding can't wrap
// below zero.
std::string hardware_id(u128 nyra_id) {
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789ABCDEF"[static_cast<unsigned>(nyra_id & 0xF)]);
        nyra_id >>= 4;
    } while (nyra_id != 0);
    return std::string(kHardwareIdDigits - digits.size(), '0') + digits;
}

namespace {
using VK = ValidationError::Kind;
// Each row holds a kind, its name for debug and its sentence for to_string. Only JsonError has
// further detail, which both functions append.
constexpr std::array<orvik_core::KindText<VK>, 3> kValidationTexts{{
    {VK::JsonError, "JsonError", "Error serializing to json"},
    {VK::ErrorFetchingComputerInfo, "ErrorFetchingComputerInfo", "Failed to fetch computer info"},
    {VK::InvalidNyra, "InvalidNyra", "Nyra reported invalid from server"},
}};
static_assert(orvik_core::covers(kValidationTexts, VK::InvalidNyra));
static_assert(orvik_core::texts_distinct(kValidationTexts));
}  // namespace

std::string to_string(const ValidationError& e) {
    const auto& row = orvik_core::row(kValidationTexts, e.kind);
    if (e.kind == VK::JsonError) return fmt::format("{}: {}", row.text, e.json_error);
    return std::string(row.text);
}

std::string debug(const ValidationError& e) {
    const auto& row = orvik_core::row(kValidationTexts, e.kind);
    if (e.kind == VK::JsonError) return fmt::format("{}({:?})", row.name, e.json_error);
    return std::string(row.name);
}

// The body is built here once as text; validate passes that same text on to be hashed and sent, so
// what the service receives is byte for byte what the MD5 covers.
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

// Copies the address and credentials as they are, blank ones included; validate is where blanks
// are refused.
ServiceConfig service_config(const nyra::settings::Settings& settings) {
    return ServiceConfig{settings.validation_base_url,
                         Credentials{settings.validation_access_id, settings.validation_secret}};
}

std::unique_ptr<orvik_http::HttpPost> make_service_http(std::string ca_file) {
    return std::make_unique<orvik_http::SystemHttpPost>(
        orvik_http::SystemHttpPost::Timeouts{kConnectTimeout, kTotalTimeout}, std::move(ca_file));
}

// Takes ownership of the transport and the lookup. Both are used without a null test, and clock is
// called for each signed request, so all three must be usable.
Client::Client(ServiceConfig config, std::unique_ptr<orvik_http::HttpPost> http,
               std::unique_ptr<MacAddressLookup> mac_lookup, UtcClock clock)
    : config_(std::move(config)),
      http_(std::move(http)),
      mac_lookup_(std::move(mac_lookup)),
      clock_(std::move(clock)) {}

// Passes no clock, so the constructor's default one applies.
Client Client::from_settings(const nyra::settings::Settings& settings, std::string ca_file) {
    return Client(service_config(settings), make_service_http(std::move(ca_file)),
                  system_mac_address_lookup());
}

// Only mac_address is filled in; hardware_uuid and serial_number stay as ComputerParameters
// initialises them. The lookup runs again on each call, with nothing cached.
std::expected<ComputerParameters, ValidationError> Client::computer_parameters() {
    const auto mac = mac_lookup_->mac_address();
    if (!mac) {
        ORVIK_ERROR(kLogTarget, "Failed to fetch computer info: {}", to_string(mac.error()));
        return std::unexpected(
            ValidationError{ValidationError::Kind::ErrorFetchingComputerInfo, {}});
    }
    ComputerParameters computer;
    computer.mac_address = format_mac_address(*mac);
    return computer;
}

// Stops at the first step that fails, and sends nothing until the body, the settings and the
// signature are all in order. A serialisation error is returned as it is; later failures become
// InvalidNyra.
std::expected<void, ValidationError> Client::validate(const Parameters& parameters) {
    auto body = to_json(parameters);
    if (!body) {
        ORVIK_ERROR(kLogTarget, "{}", to_string(body.error()));
        return std::unexpected(body.error());
    }
    // An unprovisioned station would otherwise send a request signed with an empty key.
    if (config_.base_url.empty() || config_.credentials.access_id.empty() ||
        config_.credentials.secret.empty()) {
        ORVIK_ERROR(kLogTarget, "Error validating nyra: the validation service is not configured");
        return std::unexpected(invalid_nyra());
    }
    // The clock is read for each request, so the signed Date is the time of this call. The body is
    // moved out here and is not to be used afterwards.
    auto request =
        signed_request(config_.base_url, std::move(*body), config_.credentials, clock_());
    if (!request) {
        ORVIK_ERROR(kLogTarget, "Error validating nyra: {}", to_string(request.error()));
        return std::unexpected(invalid_nyra());
    }

    // request has to stay in scope to the end of the function, because the signature in secrets is
    // a view into its headers.
    const auto response = http_->post(*request);
    // An answer that echoes the request would repeat the access identifier and the signature
    // (and a careless service the secret itself); none of them reaches the log.
    const std::string_view secrets[] = {config_.credentials.secret, config_.credentials.access_id,
                                        request_signature(*request)};
    if (!response) {
        ORVIK_ERROR(kLogTarget, "Error validating nyra: {}", to_string(response.error()));
        return std::unexpected(invalid_nyra());
    }
    // Only an explicit acceptance counts: redirects are not followed, so a 3xx answer means the
    // service itself never saw the request.
    if (response->status < 200 || response->status >= 300) {
        ORVIK_ERROR(kLogTarget, "Error validating nyra: {} {}", response->status,
                    orvik_core::loggable_text(response->body, secrets));
        return std::unexpected(invalid_nyra());
    }
    // The body of an accepted answer goes through the same masking as a refused one.
    ORVIK_TRACE(kLogTarget, "Valid nyra: {}", orvik_core::loggable_text(response->body, secrets));
    return {};
}

}  // namespace nyra_genuine::quask
