// Digests, HMAC and random bytes through libcrypto.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string>

#include "orvik_core/digest.hpp"

namespace orvik_core {
namespace {

// The reason of libcrypto's most recent error on this thread (its queue is emptied), or a
// general text when it queued none.
std::string library_reason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "the crypto library gave no reason";
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, CryptoError> digest(const EVP_MD* md,
                                                               std::string_view data,
                                                               CryptoError::Kind kind) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    if (md == nullptr ||
        EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1)
        return std::unexpected(CryptoError{kind, library_reason()});
    if (length != N)
        return std::unexpected(CryptoError{kind, "digest of " + std::to_string(length) + " bytes"});
    std::array<std::uint8_t, N> result{};
    std::copy_n(out.begin(), N, result.begin());
    return result;
}

}  // namespace

std::expected<Md5Digest, CryptoError> md5(std::string_view data) {
    return digest<16>(EVP_md5(), data, CryptoError::Kind::Md5);
}

std::expected<Sha256Digest, CryptoError> sha256(std::string_view data) {
    return digest<32>(EVP_sha256(), data, CryptoError::Kind::Sha256);
}

std::expected<Sha256Digest, CryptoError> hmac_sha256(std::string_view key, std::string_view data) {
    using K = CryptoError::Kind;
    // HMAC() takes the key's length as an int.
    if (key.size() > static_cast<std::size_t>(INT_MAX))
        return std::unexpected(CryptoError{K::HmacSha256, "key longer than 2 GiB"});
    Sha256Digest mac{};
    unsigned int length = 0;
    // An empty key is a valid key; HMAC() wants a pointer to it all the same.
    static const char kNoKey = 0;
    if (HMAC(EVP_sha256(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
             &length) == nullptr)
        return std::unexpected(CryptoError{K::HmacSha256, library_reason()});
    if (length != mac.size())
        return std::unexpected(
            CryptoError{K::HmacSha256, "MAC of " + std::to_string(length) + " bytes"});
    return mac;
}

std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out) {
    using K = CryptoError::Kind;
    // RAND_bytes takes the count as an int: large requests go in pieces.
    constexpr std::size_t kPiece = 1u << 30;
    for (std::size_t done = 0; done < out.size();) {
        const std::size_t piece = std::min(kPiece, out.size() - done);
        if (RAND_bytes(out.data() + done, static_cast<int>(piece)) != 1)
            return std::unexpected(CryptoError{K::RandomBytes, library_reason()});
        done += piece;
    }
    return {};
}

}  // namespace orvik_core
