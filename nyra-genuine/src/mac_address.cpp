#include "nyra_genuine/mac_address.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace nyra_genuine::quask {

std::string to_string(const MacLookupError& e) {
    switch (e.kind) {
        case MacLookupError::Kind::NoAddress:
            return "no network interface with a hardware address";
        case MacLookupError::Kind::LookupFailed:
            return "cannot list network interfaces: " + e.reason;
    }
    return "unknown MAC address lookup error";
}

std::string debug(const MacLookupError& e) {
    switch (e.kind) {
        case MacLookupError::Kind::NoAddress:
            return "NoAddress";
        case MacLookupError::Kind::LookupFailed:
            return fmt::format("LookupFailed({:?})", e.reason);
    }
    return "Unknown";
}

std::string format_mac_address(const MacAddress& mac) {
    return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", mac[0], mac[1], mac[2], mac[3],
                       mac[4], mac[5]);
}

std::expected<MacAddress, MacLookupError> choose_mac_address(
    std::span<const InterfaceAddress> interfaces) {
    for (const auto& interface : interfaces) {
        if (interface.loopback || interface.address.size() != MacAddress{}.size()) continue;
        // Virtual links without an address of their own report all zeros.
        if (std::ranges::all_of(interface.address, [](std::uint8_t b) { return b == 0; })) continue;
        MacAddress mac{};
        std::ranges::copy(interface.address, mac.begin());
        return mac;
    }
    return std::unexpected(MacLookupError{MacLookupError::Kind::NoAddress, {}});
}

}  // namespace nyra_genuine::quask
