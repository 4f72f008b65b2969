#pragma once
// The network adapters as GetAdaptersAddresses lists them, and the choice of the computer's MAC
// address among them, kept apart from the call so that tests can give it the lists of other
// machines.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "nyra_genuine/mac_address.hpp"

namespace nyra_genuine::quask {

/// IfType of the software loopback adapter ("Loopback Pseudo-Interface 1").
inline constexpr std::uint32_t kSoftwareLoopbackType = 24;

/// One adapter of the list, in the list's order.
struct AdapterRecord {
    std::string name;           // AdapterName: the adapter's GUID in braces
    std::uint32_t if_type = 0;  // IfType, the IANA interface type (6 Ethernet, 71 Wi-Fi, ...)
    std::vector<std::uint8_t> physical_address;  // PhysicalAddressLength bytes
};

/// The address of the first adapter that is not the software loopback and has a six-byte
/// address that is not all zero (choose_mac_address); NoAddress when there is none.
std::expected<MacAddress, MacLookupError> choose_adapter_mac(
    std::span<const AdapterRecord> adapters);

}  // namespace nyra_genuine::quask
