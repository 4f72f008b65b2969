// The bench's digests and random bytes through libcrypto.

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>

#include "services_internal.hpp"

namespace nyra::sim::services {

// Wraps one-shot libcrypto calls for the MD5 digest, the HMAC-SHA256 and random bytes. No state is
// shared between them, and a call that fails gives nullopt rather than a partly filled buffer.
std::optional<std::string> md5_base64(std::string_view body) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(body.data(), body.size(), digest.data(), &size, EVP_md5(), nullptr) != 1) {
        return std::nullopt;
    }
    // The buffer has room for the largest digest, so the encoding must stop at the size the call
    // reported: 16 bytes for MD5, which give 24 characters.
    return base64({digest.data(), size});
}

std::optional<std::string> hmac_sha256_base64(std::string_view key, std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac.data(),
             &size) == nullptr) {
        return std::nullopt;
    }
    return base64({mac.data(), size});
}

std::optional<std::vector<unsigned char>> random_bytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    // RAND_bytes returns 1 on success alone, so testing for nonzero would take its -1 for success.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
    return bytes;
}

}  // namespace nyra::sim::services
