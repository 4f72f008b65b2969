// The choice of the computer's MAC address among the adapters GetAdaptersAddresses lists.

#include "backends/windows/adapters.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace nyra_genuine::quask {
namespace {

// IfType values of the adapters below (IANA interface types).
constexpr std::uint32_t kEthernet = 6;
constexpr std::uint32_t kWifi = 71;
constexpr std::uint32_t kPpp = 23;
constexpr std::uint32_t kTunnel = 131;
constexpr std::uint32_t kFirewire = 144;

AdapterRecord adapter(const char* name, std::uint32_t type, std::vector<std::uint8_t> address) {
    return AdapterRecord{name, type, std::move(address)};
}

TEST(AdapterChoice, FirstAdapterWithItsOwnSixByteAddressInListOrder) {
    // The list Wine 8 gave on the build machine (GetAdaptersAddresses, this order): the loopback
    // without an address, two down Ethernet adapters, then the connected one. Down adapters
    // count as on Linux, where getifaddrs lists them too.
    const std::vector<AdapterRecord> wine = {
        adapter("{00000001-0000-0000-0000-4E6574446576}", kSoftwareLoopbackType, {}),
        adapter("{00000002-0000-0000-0000-4E6574446576}", kEthernet,
                {0x9A, 0xE7, 0xA4, 0x4B, 0x79, 0x6C}),
        adapter("{00000003-0000-0000-0000-4E6574446576}", kEthernet,
                {0x2E, 0x23, 0xF8, 0x0F, 0x2B, 0x79}),
        adapter("{00000004-0000-0000-0000-4E6574446576}", kEthernet,
                {0x02, 0xFC, 0x00, 0x00, 0x00, 0x01}),
    };
    // A laptop's kinds of adapter, with the address lengths Windows gives each kind: a dial-up
    // (WAN) adapter with six zero bytes, a Teredo tunnel with eight bytes, a FireWire adapter with
    // eight, a loopback that (here) carries six bytes, then Wi-Fi and Ethernet.
    const std::vector<AdapterRecord> laptop = {
        adapter("{wan}", kPpp, {0, 0, 0, 0, 0, 0}),
        adapter("{teredo}", kTunnel, {0, 0, 0, 0, 0, 0, 0, 0xE0}),
        adapter("{1394}", kFirewire, {0x00, 0x11, 0x06, 0x00, 0x00, 0x12, 0x34, 0x56}),
        adapter("{loopback}", kSoftwareLoopbackType, {0x02, 0x00, 0x4C, 0x4F, 0x4F, 0x50}),
        adapter("{wifi}", kWifi, {0xA4, 0xC3, 0xF0, 0x85, 0xAC, 0x2D}),
        adapter("{ethernet}", kEthernet, {0x54, 0xE1, 0xAD, 0x11, 0x22, 0x33}),
    };
    const struct {
        const char* name;
        std::vector<AdapterRecord> adapters;
        std::optional<MacAddress> expected;
    } cases[] = {
        {"wine", wine, MacAddress{0x9A, 0xE7, 0xA4, 0x4B, 0x79, 0x6C}},
        {"laptop", laptop, MacAddress{0xA4, 0xC3, 0xF0, 0x85, 0xAC, 0x2D}},
        {"only_loopback_tunnels_and_zeros",
         {laptop[0], laptop[1], laptop[2], laptop[3]},
         std::nullopt},
        {"no_adapters", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto mac = choose_adapter_mac(c.adapters);
        if (c.expected) {
            ASSERT_TRUE(mac) << c.name << ": " << debug(mac.error());
            EXPECT_EQ(format_mac_address(*mac), format_mac_address(*c.expected)) << c.name;
        } else {
            ASSERT_FALSE(mac) << c.name;
            EXPECT_EQ(mac.error().kind, MacLookupError::Kind::NoAddress) << c.name;
        }
    }
}

}  // namespace
}  // namespace nyra_genuine::quask
