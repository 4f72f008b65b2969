// The bench's digests and random bytes through CNG (bcrypt.dll).

#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <array>

#include "services_internal.hpp"

namespace nyra::sim::services {
namespace {

// Computes MD5, HMAC-SHA256 and random bytes through CNG. Both digests pass through one template,
// which opens the algorithm, hashes in a single step and releases its handles before returning. A
// failed call becomes nullopt, and the digests leave as Base64 text.
bool succeeded(NTSTATUS status) {
    return status >= 0;
}

// The digest of `data` with algorithm `id` (a keyed MAC when `key` is given).
template <std::size_t Size>
std::optional<std::array<unsigned char, Size>> digest(LPCWSTR id, std::string_view data,
                                                      const std::string_view* key) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    // CNG accepts a secret in BCryptCreateHash only for a provider opened with the HMAC flag, so
    // the flag and the key must go together.
    const ULONG flags = key != nullptr ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0;
    if (!succeeded(::BCryptOpenAlgorithmProvider(&algorithm, id, nullptr, flags)))
        return std::nullopt;
    // Stays empty until both hashing and finishing succeed, which lets the failure paths below
    // share the same clean-up.
    std::optional<std::array<unsigned char, Size>> result;
    BCRYPT_HASH_HANDLE hash = nullptr;
    auto* secret =
        key != nullptr ? reinterpret_cast<PUCHAR>(const_cast<char*>(key->data())) : nullptr;
    const auto secret_size = key != nullptr ? static_cast<ULONG>(key->size()) : 0UL;
    // With a null object buffer of size 0, CNG allocates the hash object itself and
    // BCryptDestroyHash frees it.
    if (succeeded(::BCryptCreateHash(algorithm, &hash, nullptr, 0, secret, secret_size, 0))) {
        std::array<unsigned char, Size> out{};
        if (succeeded(::BCryptHashData(hash,
                                       reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                       static_cast<ULONG>(data.size()), 0)) &&
            succeeded(::BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0)))
            result = out;
        ::BCryptDestroyHash(hash);
    }
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    return result;
}

}  // namespace

std::optional<std::string> md5_base64(std::string_view body) {
    // BCryptFinishHash wants an output size equal to the algorithm's digest length, so the
    // template argument must match the algorithm: 16 for MD5, 32 for SHA-256.
    const auto d = digest<16>(BCRYPT_MD5_ALGORITHM, body, nullptr);
    if (!d) return std::nullopt;
    return base64(*d);
}

std::optional<std::string> hmac_sha256_base64(std::string_view key, std::string_view text) {
    const auto mac = digest<32>(BCRYPT_SHA256_ALGORITHM, text, &key);
    if (!mac) return std::nullopt;
    return base64(*mac);
}

std::optional<std::vector<unsigned char>> random_bytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    // A null algorithm handle is valid only together with the system-preferred flag.
    if (!succeeded(::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return std::nullopt;
    return bytes;
}

}  // namespace nyra::sim::services
