#pragma once
// The computer's MAC address, which every validation request carries. The lookup is a small
// interface so that tests and the emulated bench can supply an address (or none);
// system_mac_address_lookup() is the platform's own.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace nyra_genuine::quask {

using MacAddress = std::array<std::uint8_t, 6>;

struct MacLookupError {
    enum class Kind {
        NoAddress,     // no interface other than loopback has a non-zero six-byte address
        LookupFailed,  // the interfaces could not be listed
    };
    Kind kind = Kind::NoAddress;
    std::string reason;  // LookupFailed: the operating system's error text

    friend bool operator==(const MacLookupError&, const MacLookupError&) = default;
};

/// "no network interface with a hardware address", "cannot list network interfaces: <reason>".
std::string to_string(const MacLookupError& e);
/// NoAddress, LookupFailed("<reason>").
std::string debug(const MacLookupError& e);

/// Six bytes as two-digit upper-case hexadecimal separated by ':' ("0A:1B:2C:3D:4E:5F").
std::string format_mac_address(const MacAddress& mac);

/// One hardware address of one network interface, in the order the system lists them.
struct InterfaceAddress {
    std::string name;
    bool loopback = false;
    /// The link-layer address as reported; six bytes for Ethernet-like links, other sizes for
    /// tunnels and the like.
    std::span<const std::uint8_t> address;
};

/// The address of the first interface that is not a loopback interface and has a six-byte
/// address that is not all zero; NoAddress when there is none.
std::expected<MacAddress, MacLookupError> choose_mac_address(
    std::span<const InterfaceAddress> interfaces);

class MacAddressLookup {
  public:
    virtual ~MacAddressLookup() = default;
    /// The computer's MAC address, chosen as choose_mac_address does. Blocks only on local
    /// system calls; callable from any thread.
    virtual std::expected<MacAddress, MacLookupError> mac_address() = 0;
};

/// Always answers with the address or error it was given (tests, the emulated bench).
class FixedMacAddressLookup final : public MacAddressLookup {
  public:
    explicit FixedMacAddressLookup(std::expected<MacAddress, MacLookupError> answer)
        : answer_(std::move(answer)) {}
    std::expected<MacAddress, MacLookupError> mac_address() override { return answer_; }

  private:
    std::expected<MacAddress, MacLookupError> answer_;
};

/// The lookup of the platform the program was built for.
std::unique_ptr<MacAddressLookup> system_mac_address_lookup();

}  // namespace nyra_genuine::quask
