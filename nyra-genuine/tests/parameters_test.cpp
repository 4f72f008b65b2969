/*
 * Checks what goes into a validation request and how its parts are shown as text: the JSON body,
 * the padded hardware identifier, the debug forms, the error texts and the choice and format of
 * the MAC address. The body and debug tests start from example(), which fills a Parameters value
 * with fixed data and a receipt of the test's choice. The tests call the functions directly, with
 * no service, clock or system lookup. Expected texts are compared in full where the bytes matter,
 * since the body is what gets signed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nyra_genuine/mac_address.hpp"
#include "nyra_genuine/quask.hpp"

namespace nyra_genuine::quask {
namespace {

// Sets the address, the identifier and the receipt only. The "N/A" and "TBD" in the expected texts
// are the defaults of the other computer members.
Parameters example(std::optional<std::string> receipt) {
    Parameters p;
    p.computer.mac_address = "0A:1B:2C:3D:4E:5F";
    p.nyra_device.hardware_id = hardware_id(500);
    p.nyra_device.receipt = std::move(receipt);
    return p;
}

TEST(RequestBody, IsCompactJsonInMemberOrder) {
    const struct {
        const char* name;
        std::optional<std::string> receipt;
        // The receipt exactly as it must appear in the body, quotes included. It is the last
        // member, so the expected text is a fixed start, this piece and two closing braces.
        const char* receipt_json;
    } cases[] = {
        {"empty_receipt", "", R"("")"},
        {"absent_receipt", std::nullopt, "null"},
        {"non_ascii_kept_as_utf8", "Quittung \xC3\x9C \"1\"",
         R"("Quittung )"
         "\xC3\x9C"
         R"( \"1\"")"},
    };
    for (const auto& c : cases) {
        const auto body = to_json(example(c.receipt));
        ASSERT_TRUE(body) << c.name;
        EXPECT_EQ(*body, std::string(R"({"computer":{"hardware_uuid":"N/A",)"
                                     R"("mac_address":"0A:1B:2C:3D:4E:5F","serial_number":"TBD"},)"
                                     R"("nyra_device":{"hardware_id":)"
                                     R"("0000000000000000000000000000000000000000001F4",)"
                                     R"("receipt":)") +
                             c.receipt_json + "}}")
            << c.name;
    }
}

// Bytes that are not UTF-8 are reported, not replaced or dropped.
TEST(RequestBody, TextThatIsNotUtf8IsAJsonError) {
    auto p = example(std::string("ab\xFF"));
    const auto body = to_json(p);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, ValidationError::Kind::JsonError);
    EXPECT_TRUE(to_string(body.error()).starts_with("Error serializing to json: "))
        << to_string(body.error());
    // The index counts from zero: "a" is 0, "b" is 1 and the byte 0xFF is 2.
    EXPECT_NE(to_string(body.error()).find("invalid UTF-8 byte at index 2"), std::string::npos)
        << to_string(body.error());
}

// A 128-bit number has at most 32 hex digits, so at least 13 zeros always lead. The third case
// crosses the 64-bit boundary: 6 digits from the high half and 16 from the low half make 22, which
// leaves 23 zeros. The low half's own leading zero has to be kept.
TEST(HardwareId, IsUpperCaseHexPaddedTo45) {
    const u128 all_ones = ~u128{0};
    const struct {
        u128 id;
        std::string expected;
    } cases[] = {
        {0, std::string(45, '0')},
        {500, std::string(42, '0') + "1F4"},
        {(u128{0xABCDEF} << 64) | 0x0123456789ABCDEFu,
         std::string(23, '0') + "ABCDEF0123456789ABCDEF"},
        {all_ones, std::string(13, '0') + std::string(32, 'F')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hardware_id(c.id), c.expected);
        EXPECT_EQ(hardware_id(c.id).size(), 45u);
    }
}

// The receipt r"1 shows that quotes inside a value are escaped. An optional value prints as
// Some(...) or None.
TEST(DebugForms, ShowEveryMemberQuoted) {
    EXPECT_EQ(debug(example("r\"1")),
              R"(Parameters { computer: ComputerParameters { hardware_uuid: "N/A", )"
              R"(mac_address: "0A:1B:2C:3D:4E:5F", serial_number: "TBD" }, nyra_device: )"
              R"(NyraParameters { hardware_id: "0000000000000000000000000000000000000000001F4", )"
              R"(receipt: Some("r\"1") } })");
    EXPECT_EQ(debug(example(std::nullopt).nyra_device),
              R"(NyraParameters { hardware_id: "0000000000000000000000000000000000000000001F4", )"
              R"(receipt: None })");
}

// Only JsonError carries a detail here, and both of its forms show it. The other two kinds print a
// fixed text and their bare name.
TEST(ValidationErrors, DisplayTextsAndDebugForms) {
    using K = ValidationError::Kind;
    const struct {
        ValidationError error;
        const char* text;
        const char* debug_form;
    } cases[] = {
        {{K::JsonError, "bad byte"},
         "Error serializing to json: bad byte",
         R"(JsonError("bad byte"))"},
        {{K::ErrorFetchingComputerInfo, {}},
         "Failed to fetch computer info",
         "ErrorFetchingComputerInfo"},
        {{K::InvalidNyra, {}}, "Nyra reported invalid from server", "InvalidNyra"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.error), c.text);
        EXPECT_EQ(debug(c.error), c.debug_form);
    }
}

// The second address has bytes below 0x10, which need a leading zero: 0x01 gives "01".
TEST(MacAddress, FormatsSixUpperCaseHexPairs) {
    EXPECT_EQ(format_mac_address({0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}), "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(format_mac_address({0x00, 0x01, 0xab, 0xcd, 0xef, 0xff}), "00:01:AB:CD:EF:FF");
}

// An address is usable if its interface is not loopback, it has six bytes and they are not all
// zero; the first usable one wins.
TEST(MacAddress, ChoosesFirstNonLoopbackNonZeroSixByteAddress) {
    // The loopback address is well formed on purpose, so only the loopback flag can exclude it.
    // The others fail by value or by size: six zeros, four bytes, eight bytes.
    const std::vector<std::uint8_t> zero(6, 0), loop{1, 2, 3, 4, 5, 6}, tunnel{10, 0, 0, 1},
        wide{1, 2, 3, 4, 5, 6, 7, 8}, first{0x02, 0xfc, 0, 0, 0, 1}, second{0xce, 0x3e, 1, 2, 3, 4};
    const InterfaceAddress lo{"lo", true, loop};
    const InterfaceAddress dummy{"dummy0", false, zero};
    const InterfaceAddress ipip{"tunl0", false, tunnel};
    const InterfaceAddress ib{"ib0", false, wide};
    const InterfaceAddress eth0{"eth0", false, first};
    const InterfaceAddress eth1{"eth1", false, second};
    const MacAddress first_mac{0x02, 0xfc, 0, 0, 0, 1};
    const MacAddress second_mac{0xce, 0x3e, 1, 2, 3, 4};

    const struct {
        const char* name;
        std::vector<InterfaceAddress> interfaces;
        // No value means that the choice must fail with NoAddress.
        std::optional<MacAddress> expected;
    } cases[] = {
        {"skips_loopback_zero_and_odd_sizes", {lo, dummy, ipip, ib, eth0, eth1}, first_mac},
        {"keeps_system_order", {eth1, eth0}, second_mac},
        {"nothing_usable", {lo, dummy, ipip, ib}, std::nullopt},
        {"no_interfaces", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // With eth1 listed before eth0 the result is eth1's address: the order given decides, not
        // the name.
        const auto mac = choose_mac_address(c.interfaces);
        if (c.expected) {
            ASSERT_TRUE(mac) << c.name;
            EXPECT_EQ(*mac, *c.expected) << c.name;
        } else {
            ASSERT_FALSE(mac) << c.name;
            EXPECT_EQ(mac.error().kind, MacLookupError::Kind::NoAddress) << c.name;
        }
    }
}

// The display text explains the cause, while the debug form shows the kind with its system
// message.
TEST(MacAddress, LookupErrorsTexts) {
    EXPECT_EQ(to_string(MacLookupError{MacLookupError::Kind::NoAddress, {}}),
              "no network interface with a hardware address");
    EXPECT_EQ(debug(MacLookupError{MacLookupError::Kind::LookupFailed, "Permission denied"}),
              R"(LookupFailed("Permission denied"))");
}

}  // namespace
}  // namespace nyra_genuine::quask
