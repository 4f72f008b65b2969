// Helpers the bench's services share.

#include <algorithm>
#include <chrono>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "nyra_sim_services/services.hpp"
#include "services_internal.hpp"

namespace nyra::sim::services {

std::string base64(std::span<const unsigned char> bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(std::max(written, 0)));
    return text;
}

std::int64_t utc_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string random_base64(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return {};
    return base64(random);
}

}  // namespace nyra::sim::services
