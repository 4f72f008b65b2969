// The computer's MAC address on Windows: the adapters GetAdaptersAddresses lists, in its order.

#include <winsock2.h>
// winsock2.h before windows.h (which iphlpapi.h brings in), or the old winsock.h comes along.
#include <iphlpapi.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <vector>

#include "backends/windows/adapters.hpp"
#include "nyra_genuine/mac_address.hpp"

namespace nyra_genuine::quask {
namespace {

MacLookupError lookup_failed(ULONG code) {
    return MacLookupError{
        MacLookupError::Kind::LookupFailed,
        std::error_code(static_cast<int>(code), std::system_category()).message()};
}

class WindowsMacAddressLookup final : public MacAddressLookup {
  public:
    std::expected<MacAddress, MacLookupError> mac_address() override {
        // Only the adapters' own facts are wanted, none of their addresses.
        constexpr ULONG kFlags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST |
                                 GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER |
                                 GAA_FLAG_SKIP_FRIENDLY_NAME;
        // The list may grow between the call that sizes it and the one that fills it.
        ULONG size = 16 * 1024;
        std::vector<std::uint64_t> buffer;  // 8-byte aligned, as the list's records need
        ULONG result = ERROR_BUFFER_OVERFLOW;
        for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
            buffer.assign((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
            result = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                            &size);
        }
        // No adapter at all: nothing to choose from.
        if (result == ERROR_NO_DATA) return choose_adapter_mac({});
        if (result != ERROR_SUCCESS) return std::unexpected(lookup_failed(result));

        std::vector<AdapterRecord> adapters;
        for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
             adapter != nullptr; adapter = adapter->Next) {
            const auto length = std::min<std::size_t>(adapter->PhysicalAddressLength,
                                                      sizeof adapter->PhysicalAddress);
            adapters.push_back(
                AdapterRecord{adapter->AdapterName != nullptr ? adapter->AdapterName : "",
                              static_cast<std::uint32_t>(adapter->IfType),
                              std::vector<std::uint8_t>(adapter->PhysicalAddress,
                                                        adapter->PhysicalAddress + length)});
        }
        return choose_adapter_mac(adapters);
    }
};

}  // namespace

std::unique_ptr<MacAddressLookup> system_mac_address_lookup() {
    return std::make_unique<WindowsMacAddressLookup>();
}

}  // namespace nyra_genuine::quask
