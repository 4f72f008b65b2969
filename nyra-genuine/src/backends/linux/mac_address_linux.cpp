// The computer's MAC address on Linux: the link-layer (AF_PACKET) entries of getifaddrs, in the
// kernel's interface order.

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "nyra_genuine/mac_address.hpp"

namespace nyra_genuine::quask {
namespace {

// The list getifaddrs builds must go back through freeifaddrs, not delete or free, so the owning
// pointer carries this as its deleter.
struct IfaddrsDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

class LinuxMacAddressLookup final : public MacAddressLookup {
  public:
    std::expected<MacAddress, MacLookupError> mac_address() override {
        ifaddrs* raw = nullptr;
        if (getifaddrs(&raw) != 0) {
            // errno is copied at once, because a later library call may overwrite it before the
            // message is built.
            const int error = errno;
            return std::unexpected(
                MacLookupError{MacLookupError::Kind::LookupFailed,
                               std::error_code(error, std::system_category()).message()});
        }
        // Owns the whole list on each way out; the entries below, their names and their address
        // bytes live inside it.
        const std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);
        std::vector<InterfaceAddress> interfaces;
        for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
            // An interface can be listed with no address at all, so the null test must come before
            // sa_family is read.
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
            // AF_PACKET entries carry a sockaddr_ll.
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            // sll_halen may state more bytes than sll_addr's eight can hold. A 20-byte hardware
            // address is cut to 8 here, and choose_mac_address then skips it because it wants
            // exactly six.
            const std::size_t length =
                std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
            interfaces.push_back(InterfaceAddress{
                entry->ifa_name != nullptr ? entry->ifa_name : "",
                (entry->ifa_flags & IFF_LOOPBACK) != 0,
                std::span<const std::uint8_t>(link->sll_addr, length),
            });
        }
        // The spans still point into list, so the choice is made while list is alive; the result
        // holds its own copy of the bytes.
        return choose_mac_address(interfaces);
    }
};

}  // namespace

std::unique_ptr<MacAddressLookup> system_mac_address_lookup() {
    return std::make_unique<LinuxMacAddressLookup>();
}

}  // namespace nyra_genuine::quask
