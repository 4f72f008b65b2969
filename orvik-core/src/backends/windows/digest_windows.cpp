// Digests, HMAC and random bytes through CNG (bcrypt.dll).

#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "backends/windows/cng_status.hpp"
#include "orvik_core/digest.hpp"

namespace orvik_core {
namespace {

using K = CryptoError::Kind;

bool succeeded(NTSTATUS status) {
    return status >= 0;
}

// An algorithm provider, opened at the first use and kept for the life of the process: opening
// one is far dearer than a digest of a request body.
class Provider {
  public:
    Provider(const wchar_t* algorithm, ULONG flags) {
        status_ = ::BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, flags);
        if (!succeeded(status_)) handle_ = nullptr;
    }
    ~Provider() {
        if (handle_ != nullptr) ::BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    BCRYPT_ALG_HANDLE handle() const { return handle_; }
    NTSTATUS status() const { return status_; }

  private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
    NTSTATUS status_ = 0;
};

class HashObject {
  public:
    HashObject() = default;
    ~HashObject() {
        if (handle_ != nullptr) ::BCryptDestroyHash(handle_);
    }
    HashObject(const HashObject&) = delete;
    HashObject& operator=(const HashObject&) = delete;
    BCRYPT_HASH_HANDLE* out() { return &handle_; }
    BCRYPT_HASH_HANDLE get() const { return handle_; }

  private:
    BCRYPT_HASH_HANDLE handle_ = nullptr;
};

// CNG counts bytes in ULONG: longer inputs go in pieces.
constexpr std::size_t kPiece = 1u << 30;

template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, CryptoError> hash(const Provider& provider,
                                                             std::string_view key,
                                                             std::string_view data, K kind) {
    if (provider.handle() == nullptr)
        return std::unexpected(
            CryptoError{kind, cng_status_text("BCryptOpenAlgorithmProvider", provider.status())});
    if (key.size() > kPiece) return std::unexpected(CryptoError{kind, "key longer than 1 GiB"});
    // HMAC pads a key with zero bytes to the hash's block, so an empty key and a single zero
    // byte are the same key; the byte spares CNG a key of no length.
    static const UCHAR kZero = 0;
    auto* secret = key.empty() ? const_cast<UCHAR*>(&kZero)
                               : reinterpret_cast<UCHAR*>(const_cast<char*>(key.data()));
    const auto secret_size = static_cast<ULONG>(key.empty() ? 1 : key.size());
    HashObject object;
    // CNG allocates the hash object itself when given none. A plain digest takes no secret.
    NTSTATUS status = kind == K::HmacSha256 ? ::BCryptCreateHash(provider.handle(), object.out(),
                                                                 nullptr, 0, secret, secret_size, 0)
                                            : ::BCryptCreateHash(provider.handle(), object.out(),
                                                                 nullptr, 0, nullptr, 0, 0);
    if (!succeeded(status))
        return std::unexpected(CryptoError{kind, cng_status_text("BCryptCreateHash", status)});
    for (std::size_t done = 0; done < data.size();) {
        const std::size_t piece = std::min(kPiece, data.size() - done);
        // CNG does not write to the input; its declaration just lacks the const.
        auto* bytes = reinterpret_cast<UCHAR*>(const_cast<char*>(data.data() + done));
        status = ::BCryptHashData(object.get(), bytes, static_cast<ULONG>(piece), 0);
        if (!succeeded(status))
            return std::unexpected(CryptoError{kind, cng_status_text("BCryptHashData", status)});
        done += piece;
    }
    std::array<std::uint8_t, N> out{};
    status = ::BCryptFinishHash(object.get(), out.data(), static_cast<ULONG>(out.size()), 0);
    if (!succeeded(status))
        return std::unexpected(CryptoError{kind, cng_status_text("BCryptFinishHash", status)});
    return out;
}

}  // namespace

std::expected<Md5Digest, CryptoError> md5(std::string_view data) {
    static const Provider provider(BCRYPT_MD5_ALGORITHM, 0);
    return hash<16>(provider, {}, data, K::Md5);
}

std::expected<Sha256Digest, CryptoError> sha256(std::string_view data) {
    static const Provider provider(BCRYPT_SHA256_ALGORITHM, 0);
    return hash<32>(provider, {}, data, K::Sha256);
}

std::expected<Sha256Digest, CryptoError> hmac_sha256(std::string_view key, std::string_view data) {
    static const Provider provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return hash<32>(provider, key, data, K::HmacSha256);
}

std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out) {
    for (std::size_t done = 0; done < out.size();) {
        const std::size_t piece = std::min(kPiece, out.size() - done);
        const NTSTATUS status = ::BCryptGenRandom(
            nullptr, out.data() + done, static_cast<ULONG>(piece), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!succeeded(status))
            return std::unexpected(
                CryptoError{K::RandomBytes, cng_status_text("BCryptGenRandom", status)});
        done += piece;
    }
    return {};
}

}  // namespace orvik_core
