/*
 * Reduces each Windows adapter record to a platform-neutral InterfaceAddress, keeping the list's
 * order, and leaves the choice to choose_mac_address, the rule Linux also uses.
 */
#include "backends/windows/adapters.hpp"

namespace nyra_genuine::quask {

std::expected<MacAddress, MacLookupError> choose_adapter_mac(
    std::span<const AdapterRecord> adapters) {
    std::vector<InterfaceAddress> interfaces;
    interfaces.reserve(adapters.size());
    for (const auto& adapter : adapters)
        interfaces.push_back(InterfaceAddress{
            adapter.name, adapter.if_type == kSoftwareLoopbackType, adapter.physical_address});
    return choose_mac_address(interfaces);
}

}  // namespace nyra_genuine::quask
