// libFuzzer target for the emulated bench's validation service (check_validation_request),
// built by scripts/fuzz. The first input byte picks what the rest is:
//   even: the Date and Authorization headers and the body, split at the first two newlines
//         (nothing can pass the signature check: the answer must be 401);
//   odd:  a body, signed here as a station would sign it, so the body's reading is what is
//         driven: 200 only for a body whose device carries the registered receipt, 400 or 403
//         otherwise, never 401.
// Every answer must be JSON.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <nlohmann/json.hpp>

#include "nyra_sim_services/services.hpp"
#include "services_internal.hpp"

namespace {

namespace services = nyra::sim::services;

constexpr std::string_view kDate = "Sun, 13 Dec 2026 22:55:52 GMT";
constexpr std::int64_t kNow = 1797202552;
constexpr std::string_view kSecret = "fuzz-secret";

void check(bool condition) {
    if (!condition) std::abort();
}

services::ValidationRequest signed_request(std::string body) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(body.data(), body.size(), digest.data(), &size, EVP_md5(), nullptr);
    services::ValidationRequest request;
    request.content_type = "application/json";
    request.content_md5 = services::base64({digest.data(), size});
    request.date = std::string(kDate);
    const std::string canonical =
        "POST,application/json," + request.content_md5 + "," + request.path + "," + request.date;
    HMAC(EVP_sha256(), kSecret.data(), static_cast<int>(kSecret.size()),
         reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(), digest.data(),
         &size);
    request.authorization = "APIAuth-HMAC-SHA256 " + std::string(services::kBenchAccessId) + ":" +
                            services::base64({digest.data(), size});
    request.body = std::move(body);
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool sign = (data[0] & 1) != 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    services::ValidationRules rules;
    rules.secret = std::string(kSecret);
    rules.registered_receipts = {"receipt-0001"};

    services::ValidationRequest request;
    if (sign) {
        request = signed_request(std::string(input));
    } else {
        const auto first = input.find('\n');
        const auto second = first == std::string_view::npos ? first : input.find('\n', first + 1);
        request.date = std::string(input.substr(0, first));
        if (first != std::string_view::npos) {
            request.authorization = std::string(input.substr(first + 1, second - first - 1));
        }
        if (second != std::string_view::npos) request.body = std::string(input.substr(second + 1));
    }
    const auto answer = services::check_validation_request(request, rules, kNow);
    check(!nlohmann::json::parse(answer.body, nullptr, false).is_discarded());
    if (!sign) {
        // No Content-MD5 was given, so no digest can match.
        check(answer.status == 401);
        return 0;
    }
    check(answer.status == 200 || answer.status == 400 || answer.status == 403);
    if (answer.status == 200) {
        const auto body = nlohmann::json::parse(request.body);
        check(body.at("nyra_device").at("receipt") == "receipt-0001");
    }
    return 0;
}
