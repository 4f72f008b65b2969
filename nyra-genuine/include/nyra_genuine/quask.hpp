#pragma once
// Client of the device-validation service: asks whether a unit is genuine with one signed POST
// (see signing.hpp for what is signed).
//
// The genuineness test uses it like this:
//
//   auto computer = validator.computer_parameters();       // ErrorFetchingComputerInfo
//   Parameters parameters{*computer, {hardware_id(info.nyra_id), receipt}};
//   auto verdict = validator.validate(parameters);        // void, or JsonError / InvalidNyra
//
// and puts to_string(error) into its failure details. All log lines use the target
// "nyra_genuine::quask"; credentials never appear in them or in error texts.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nyra_genuine/mac_address.hpp"
#include "nyra_genuine/signing.hpp"
#include "nyra_settings/settings.hpp"
#include "orvik_http/http.hpp"

namespace nyra_genuine::quask {

inline constexpr std::string_view kLogTarget = "nyra_genuine::quask";

/// Time-outs of a validation request: a service that cannot be reached or does not answer
/// fails the test instead of holding the device worker.
inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kTotalTimeout{30};

/// The test computer. Serialised in member order.
struct ComputerParameters {
    std::string hardware_uuid = "N/A";
    std::string mac_address;  // "0A:1B:2C:3D:4E:5F"
    std::string serial_number = "TBD";

    friend bool operator==(const ComputerParameters&, const ComputerParameters&) = default;
};

/// The unit under test, filled by the caller.
struct NyraParameters {
    std::string hardware_id;             // see hardware_id()
    std::optional<std::string> receipt;  // nullopt is sent as null

    friend bool operator==(const NyraParameters&, const NyraParameters&) = default;
};

struct Parameters {
    ComputerParameters computer;
    NyraParameters nyra_device;

    friend bool operator==(const Parameters&, const Parameters&) = default;
};

/// Debug forms: Parameters { computer: ComputerParameters { hardware_uuid: "N/A", ... },
/// nyra_device: NyraParameters { hardware_id: "...", receipt: Some("...") } }.
std::string debug(const ComputerParameters& p);
std::string debug(const NyraParameters& p);
std::string debug(const Parameters& p);

/// Unsigned 128-bit unit identifier, the type of a unit's nyra_id. Declared here rather than
/// taken from the device library, which calls this client and must not be linked by it.
__extension__ typedef unsigned __int128 u128;  // __extension__: -Wpedantic accepts it

/// A unit's hardware identifier: its nyra_id in upper-case hexadecimal, left-padded with zeros
/// to 45 characters.
std::string hardware_id(u128 nyra_id);

struct ValidationError {
    enum class Kind { JsonError, ErrorFetchingComputerInfo, InvalidNyra };
    Kind kind = Kind::InvalidNyra;
    std::string json_error;  // JsonError: the serialiser's error text

    friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

/// "Error serializing to json: <text>", "Failed to fetch computer info",
/// "Nyra reported invalid from server".
std::string to_string(const ValidationError& e);
/// JsonError("<text>"), ErrorFetchingComputerInfo, InvalidNyra.
std::string debug(const ValidationError& e);

/// The request body: compact JSON, members in declaration order. Fails with JsonError when a
/// text is not valid UTF-8.
std::expected<std::string, ValidationError> to_json(const Parameters& p);

/// The two questions the genuineness test asks; an interface so that the test suite can run
/// against a stand-in.
class Validator {
  public:
    virtual ~Validator() = default;
    /// The test computer's parameters; ErrorFetchingComputerInfo when it has no MAC address.
    virtual std::expected<ComputerParameters, ValidationError> computer_parameters() = 0;
    /// Sends one signed request and succeeds when the service accepts the unit (a 2xx answer;
    /// the answer's body is not interpreted). Every other outcome, a rejection or no answer at
    /// all, is InvalidNyra, told apart in the log. Blocks for the exchange, at most the HTTP
    /// client's time-outs. Called from one thread at a time; keeps no state between calls.
    virtual std::expected<void, ValidationError> validate(const Parameters& parameters) = 0;
};

/// Where the service is and how to sign for it.
struct ServiceConfig {
    std::string base_url;  // "https://host[:port][/path]", no trailing '/'
    Credentials credentials;
};

/// The service part of a station's settings.
ServiceConfig service_config(const nyra::settings::Settings& settings);

/// The HTTPS client validation requests go through: kConnectTimeout and kTotalTimeout,
/// certificate checks on; `ca_file` names an authority to trust instead of the system's.
std::unique_ptr<orvik_http::HttpPost> make_service_http(std::string ca_file = {});

class Client final : public Validator {
  public:
    Client(ServiceConfig config, std::unique_ptr<orvik_http::HttpPost> http,
           std::unique_ptr<MacAddressLookup> mac_lookup, UtcClock clock = system_utc_clock());

    /// The production client: the settings' service, make_service_http(ca_file) and the
    /// system's MAC address lookup. An empty `ca_file` trusts the system's authorities.
    static Client from_settings(const nyra::settings::Settings& settings, std::string ca_file = {});

    std::expected<ComputerParameters, ValidationError> computer_parameters() override;
    std::expected<void, ValidationError> validate(const Parameters& parameters) override;

  private:
    ServiceConfig config_;
    std::unique_ptr<orvik_http::HttpPost> http_;
    std::unique_ptr<MacAddressLookup> mac_lookup_;
    UtcClock clock_;
};

}  // namespace nyra_genuine::quask
