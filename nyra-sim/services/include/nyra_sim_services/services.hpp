#pragma once
// The emulated bench's own services: a device-validation service and a report service on the
// loopback interface, and the bench's firmware images, so that a bench run needs nothing from
// outside. They are the bench's, never the maker's: they listen on 127.0.0.1 only, their
// credentials are made afresh for each process, and they end with it.
//
// The validation service answers POST /api/v1/validation as the maker's service does: it checks
// the request's signature (Authorization "APIAuth-HMAC-SHA256 <access id>:<signature>", the
// signature an HMAC-SHA256 of "POST,<content type>,<Content-MD5>,<path>,<Date>" keyed with the
// signing secret), that Content-MD5 is the body's digest and that Date is within 15 minutes of
// the host's time, then reads the body's "nyra_device": a hardware id of 45 upper-case
// hexadecimal digits and a receipt the bench's register holds (the receipts its units were made
// with) and the scenario does not refuse. Accepted: 200 {"valid":true}; refused: 401 for a bad
// signature, 400 for a body it cannot read, 403 {"valid":false,"reason":...} for a unit it does
// not take for genuine.
//
// The report service answers POST /api/reports: it checks "x-functions-key", takes a JSON object
// with a "report_type" and keeps it as a file of its own in its folder
// ("<UTC time>_<report type>_<id>.json", readable by its user only). A report that comes again
// with an Idempotency-Key it already holds is not kept twice and gets the first answer again.
// Answer: 200 {"success":true,"report_id":"<id>","details":"<file name>"}.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::sim::services {

/// The bench's access identifier, sent in clear in the Authorization header.
inline constexpr std::string_view kBenchAccessId = "bench.nyra.station.sim";

/// How far a request's Date may be from the host's time.
inline constexpr std::int64_t kDateToleranceSeconds = 15 * 60;

/// An answer of a bench service.
struct Answer {
    int status = 200;
    std::string body;

    friend bool operator==(const Answer&, const Answer&) = default;
};

/// The headers and body of a validation request as the service sees them.
struct ValidationRequest {
    std::string path = "/api/v1/validation";
    std::string content_type;
    std::string content_md5;
    std::string date;
    std::string authorization;
    std::string body;
};

/// What the validation service holds: its credentials and its register of units.
struct ValidationRules {
    std::string access_id = std::string(kBenchAccessId);
    std::string secret;
    /// Receipts of the units the maker made.
    std::vector<std::string> registered_receipts;
    /// Receipts the scenario says to refuse.
    std::vector<std::string> refused_receipts;
};

/// The validation service's verdict on one request, at host time `now_utc` (seconds since
/// 1970). Pure: the loopback server calls it, and tests call it with requests of their own.
Answer check_validation_request(const ValidationRequest& request, const ValidationRules& rules,
                                std::int64_t now_utc);

/// The report service's folder: keeps each accepted report as a file.
class ReportKeeper {
  public:
    ReportKeeper(std::filesystem::path folder, std::string function_key);

    /// The answer to one POST: `function_key` and `idempotency_key` as the request's headers
    /// gave them (empty when absent), `body` its body; `now_utc` names the file.
    Answer receive(std::string_view function_key, std::string_view idempotency_key,
                   std::string_view body, std::int64_t now_utc);

    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
    std::string function_key_;
    std::uint64_t counter_ = 0;
};

/// A text of `bytes` random bytes in Base64 (so 66 bytes give the 88 characters of a signing
/// secret, 42 the 56 of a function key), from the system's random source.
std::string random_base64(std::size_t bytes);

/// What to start.
struct ServicesOptions {
    /// Start the validation service (the station names none of its own).
    bool validation = true;
    /// Start the report service.
    bool reports = true;
    /// Where the report service keeps what it receives.
    std::filesystem::path received_reports;
    /// The register and the refusals; the secret is made here when left empty.
    ValidationRules rules;
};

/// The two services on one loopback port, on a thread of their own until destroyed.
class BenchServices {
  public:
    /// Starts listening on 127.0.0.1 on a free port; an error text when it cannot (no loopback
    /// interface, the report folder cannot be made).
    static std::expected<std::unique_ptr<BenchServices>, std::string> start(
        ServicesOptions options);
    ~BenchServices();
    BenchServices(const BenchServices&) = delete;
    BenchServices& operator=(const BenchServices&) = delete;

    /// "http://127.0.0.1:<port>", the base URL of both services.
    std::string base_url() const;
    std::uint16_t port() const;
    /// The credentials a station signs its validation requests with.
    const std::string& access_id() const;
    const std::string& secret() const;
    /// The key a station sends its reports with.
    const std::string& function_key() const;
    /// Where received reports are kept (empty without the report service).
    const std::filesystem::path& received_reports() const;
    bool validation() const;
    bool reports() const;

  private:
    struct State;
    explicit BenchServices(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

/// One firmware image of the bench: the file name a station searches for and its bytes.
struct BenchImage {
    std::string_view file_name;
    std::span<const std::uint8_t> bytes;
};

/// The bench's firmware images: a USB-C image and a DDC container for HDMI and mDP units, each
/// version 2.5.3 build 40000, newer than what the bench's units run. Made by
/// scripts/make-firmware-fixtures (usbc-update.fw and ddc-update-container.fw).
std::vector<BenchImage> bench_images();

/// Writes the bench's images into `folder` (made when missing); each file is written whole
/// (a temporary file renamed) and only when its bytes differ. An error text when it cannot.
std::expected<void, std::string> write_bench_images(const std::filesystem::path& folder);

}  // namespace nyra::sim::services
