// The system lookup checked against another listing of the same adapters: GetIfTable2.

#include <winsock2.h>
// Before iphlpapi.h, which declares GetIfTable2 only after winsock2.h and ws2tcpip.h.
#include <ws2tcpip.h>
// Last of the three.
#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "nyra_genuine/mac_address.hpp"

namespace nyra_genuine::quask {
namespace {

TEST(SystemMacAddress, IsTheAddressOfANonLoopbackInterface) {
    MIB_IF_TABLE2* table = nullptr;
    ASSERT_EQ(::GetIfTable2(&table), NO_ERROR);
    std::set<std::string> candidates;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const auto& row = table->Table[i];
        if (row.Type == IF_TYPE_SOFTWARE_LOOPBACK || row.PhysicalAddressLength != 6) continue;
        MacAddress mac{};
        std::copy_n(row.PhysicalAddress, mac.size(), mac.begin());
        if (std::ranges::all_of(mac, [](std::uint8_t b) { return b == 0; })) continue;
        candidates.insert(format_mac_address(mac));
    }
    ::FreeMibTable(table);

    const auto mac = system_mac_address_lookup()->mac_address();
    if (candidates.empty()) {
        ASSERT_FALSE(mac);
        EXPECT_EQ(mac.error().kind, MacLookupError::Kind::NoAddress);
        GTEST_SKIP() << "this machine has no interface with a hardware address";
    }
    ASSERT_TRUE(mac) << debug(mac.error());
    EXPECT_TRUE(candidates.contains(format_mac_address(*mac))) << format_mac_address(*mac);
}

}  // namespace
}  // namespace nyra_genuine::quask
