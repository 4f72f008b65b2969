// The system lookup on Linux checked against sysfs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "nyra_genuine/mac_address.hpp"

namespace nyra_genuine::quask {
namespace {

// Cross-checks the system lookup against sysfs: the chosen address must be the one of the
// non-loopback interface with the lowest index and a non-zero address.
TEST(SystemMacAddress, MatchesTheFirstInterfaceInSysfs) {
    namespace fs = std::filesystem;
    std::optional<std::pair<long, std::string>> first;
    std::error_code ec;
    for (fs::directory_iterator it("/sys/class/net", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream address_file(it->path() / "address"), index_file(it->path() / "ifindex"),
            type_file(it->path() / "type");
        std::string address;
        long index = 0, type = 0;
        if (!(address_file >> address) || !(index_file >> index) || !(type_file >> type)) continue;
        constexpr long kLoopbackType = 772;  // ARPHRD_LOOPBACK
        if (type == kLoopbackType || address.size() != 17 || address == "00:00:00:00:00:00")
            continue;
        std::ranges::transform(address, address.begin(), [](char c) {
            return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        });
        if (!first || index < first->first) first = {index, address};
    }

    const auto mac = system_mac_address_lookup()->mac_address();
    if (!first) {
        ASSERT_FALSE(mac);
        GTEST_SKIP() << "this machine has no interface with a hardware address";
    }
    ASSERT_TRUE(mac) << debug(mac.error());
    EXPECT_EQ(format_mac_address(*mac), first->second);
}

}  // namespace
}  // namespace nyra_genuine::quask
