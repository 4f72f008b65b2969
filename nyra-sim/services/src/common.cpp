// Helpers the bench's services share.

#include <algorithm>
#include <chrono>
#include <vector>

#include "nyra_sim_services/services.hpp"
#include "services_internal.hpp"

namespace nyra::sim::services {

// Holds the platform-independent helpers: Base64 encoding, text comparison, the clock in whole
// seconds, and random text made by passing random_bytes through base64.
std::string base64(std::span<const unsigned char> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Four characters for each started group of three bytes: 16 bytes give 4 * (18 / 3) = 24.
    text.reserve(4 * ((bytes.size() + 2) / 3));
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (left > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (left > 2) group |= bytes[i + 2];
        // A group of `left` bytes yields left + 1 letters and padding for the rest. The single
        // byte 0xFF becomes group 0xFF0000, hence "/w==".
        for (std::size_t k = 0; k < 4; ++k)
            text.push_back(k <= left ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
    return text;
}

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Gathers the differing bits of all positions without leaving the loop early; only a
    // difference in length returns at once.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::int64_t utc_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string random_base64(std::size_t bytes) {
    const auto random = random_bytes(bytes);
    // An empty text is the sign of failure, which BenchServices::start tests for.
    if (!random) return {};
    return base64(*random);
}

}  // namespace nyra::sim::services
