/*
 * Picks the computer's MAC address from a list of interfaces and turns addresses and lookup errors
 * into text. The Linux and Windows lookups both end in choose_mac_address, so one rule serves
 * both. The validation client then formats the chosen address, or logs the error's to_string.
 */
#include "nyra_genuine/mac_address.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "orvik_core/kind_table.hpp"

namespace nyra_genuine::quask {

namespace {
using MK = MacLookupError::Kind;
// Each row holds a kind, the name debug prints and the sentence to_string prints.
constexpr std::array<orvik_core::KindText<MK>, 2> kMacTexts{{
    {MK::NoAddress, "NoAddress", "no network interface with a hardware address"},
    {MK::LookupFailed, "LookupFailed", "cannot list network interfaces"},
}};
static_assert(orvik_core::covers(kMacTexts, MK::LookupFailed));
static_assert(orvik_core::texts_distinct(kMacTexts));
}  // namespace

std::string to_string(const MacLookupError& e) {
    const auto& row = orvik_core::row(kMacTexts, e.kind);
    if (e.kind == MK::LookupFailed) return fmt::format("{}: {}", row.text, e.reason);
    return std::string(row.text);
}

std::string debug(const MacLookupError& e) {
    const auto& row = orvik_core::row(kMacTexts, e.kind);
    if (e.kind == MK::LookupFailed) return fmt::format("{}({:?})", row.name, e.reason);
    return std::string(row.name);
}

std::string format_mac_address(const MacAddress& mac) {
    return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", mac[0], mac[1], mac[2], mac[3],
                       mac[4], mac[5]);
}

std::expected<MacAddress, MacLookupError> choose_mac_address(
    std::span<const InterfaceAddress> interfaces) {
    for (const auto& interface : interfaces) {
        // The size test also guarantees that the copy below fills mac exactly; an eight-byte
        // tunnel address never gets that far.
        if (interface.loopback || interface.address.size() != MacAddress{}.size()) continue;
        // Virtual links without an address of their own report all zeros.
        if (std::ranges::all_of(interface.address, [](std::uint8_t b) { return b == 0; })) continue;
        MacAddress mac{};
        std::ranges::copy(interface.address, mac.begin());
        return mac;
    }
    // Reached for an empty list too.
    return std::unexpected(MacLookupError{MacLookupError::Kind::NoAddress, {}});
}

}  // namespace nyra_genuine::quask
