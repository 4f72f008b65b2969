/*
 * Pins how parse_capabilities turns a display's capabilities string into a Capabilities value or
 * an InvalidCapabilities error, and how vcp_feature_name labels codes. Literal strings cover a
 * well-formed input, malformed but readable ones, and ones that must fail; fixture files then put
 * the same three outcomes through file input. The tables tag their cases with SCOPED_TRACE, so a
 * failure names its input, and the parser tables stop at the first unexpected success or failure.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "orvik_monitor/ddc.hpp"

using orvik_monitor::Capabilities;
using orvik_monitor::DdcError;
using orvik_monitor::parse_capabilities;
using orvik_monitor::VcpCapability;
using Bytes = std::vector<std::uint8_t>;

namespace {

TEST(Capabilities, ParsesATypicalString) {
    auto caps = parse_capabilities(
        "(prot(monitor)type(LCD)model(NX27 Pro)cmds(01 02 03 07 0C E3 F3)"
        "vcp(02 04 10 12 14(05 08 0B) 60(0F 11 12) D6(01 04 05) DF)mswhql(1)mccs_ver(2.2))");
    // The text after << is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(caps.has_value()) << orvik_monitor::debug(caps.error());
    EXPECT_EQ(caps->protocol, "monitor");
    EXPECT_EQ(caps->type, "LCD");
    EXPECT_EQ(caps->model, "NX27 Pro");
    EXPECT_EQ(caps->mccs_version, "2.2");
    EXPECT_EQ(caps->commands, (Bytes{0x01, 0x02, 0x03, 0x07, 0x0C, 0xE3, 0xF3}));
    const std::vector<VcpCapability> vcp = {
        {0x02, {}},
        {0x04, {}},
        {0x10, {}},
        {0x12, {}},
        {0x14, {0x05, 0x08, 0x0B}},
        {0x60, {0x0F, 0x11, 0x12}},
        {0xD6, {0x01, 0x04, 0x05}},
        {0xDF, {}},
    };
    EXPECT_EQ(caps->vcp, vcp);
}

TEST(Capabilities, ToleratesWhatDisplaysGetWrong) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<VcpCapability> vcp;
    };
    // Hex digits are read in pairs, so 101260(0103) becomes 10, 12 and 60 with values 01 and 03. A
    // group nested inside a value list is skipped whole: DC(00 (01 02) 03) keeps 00 and 03, and
    // the 10 after it is still read as a code.
    const Case cases[] = {
        {"no outer parentheses", "prot(monitor)vcp(10 12)", {{0x10, {}}, {0x12, {}}}},
        {"codes without spaces",
         "(vcp(101260(0103))cmds(0102))",
         {{0x10, {}}, {0x12, {}}, {0x60, {0x01, 0x03}}}},
        {"nested group in values",
         "(vcp(DC(00 (01 02) 03) 10))",
         {{0xDC, {0x00, 0x03}}, {0x10, {}}}},
        {"trailing NUL and spaces", "(vcp( 10 ))\n\0", {{0x10, {}}}},
        {"upper-case key and lower-case hex", "(VCP(e1 df))", {{0xE1, {}}, {0xDF, {}}}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto caps = parse_capabilities(c.text);
        ASSERT_TRUE(caps.has_value()) << orvik_monitor::debug(caps.error());
        EXPECT_EQ(caps->vcp, c.vcp);
    }
}

TEST(Capabilities, RejectsWhatCannotBeRead) {
    // The outer parentheses may be missing altogether, but one that is opened must be closed.
    // Blanks end a code, so the 1 in "1 12" is not joined with the digit after it.
    const char* cases[] = {
        "(vcp(10 12)",          // unbalanced
        "(vcp(10 12(01 02))",   // unbalanced value list
        "(vcp(1 12))",          // odd hex code
        "(cmds(01 0G))",        // not hex
        "(vcp((01) 10))",       // values without a code
        "(prot(monitor)junk)",  // key without a value
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto caps = parse_capabilities(text);
        ASSERT_FALSE(caps.has_value());
        EXPECT_EQ(caps.error().kind, DdcError::Kind::InvalidCapabilities);
    }
}

// The strings in tests/fixtures/capabilities (they also seed the ddc_capabilities fuzz target).
TEST(Capabilities, FixtureStrings) {
    const auto read = [](const char* name) {
        std::ifstream in(std::string(ORVIK_MONITOR_FIXTURES) + "/capabilities/" + name,
                         std::ios::binary);
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
        // so cannot be used in a lambda that returns a string.
        EXPECT_TRUE(in.good()) << name;
        // Stream iterators over a binary stream copy every byte, so a NUL in a fixture stays in
        // the string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    const auto typical = parse_capabilities(read("typical.txt"));
    ASSERT_TRUE(typical.has_value()) << orvik_monitor::debug(typical.error());
    EXPECT_EQ(typical->model, "NX27 Pro");
    EXPECT_EQ(typical->mccs_version, "2.2");
    EXPECT_EQ(typical->vcp.size(), 8u);

    // No outer parentheses, codes without blanks, lower-case keys, a nested group, a NUL.
    const auto sloppy = parse_capabilities(read("sloppy.txt"));
    ASSERT_TRUE(sloppy.has_value()) << orvik_monitor::debug(sloppy.error());
    EXPECT_EQ(sloppy->model, "ZKR-A");
    EXPECT_EQ(sloppy->commands, (Bytes{0x01, 0x02}));
    const std::vector<VcpCapability> vcp = {
        {0x10, {}}, {0x12, {}}, {0x60, {0x01, 0x03}}, {0xDC, {0x00, 0x03}}};
    EXPECT_EQ(sloppy->vcp, vcp);

    const auto unbalanced = parse_capabilities(read("unbalanced.txt"));
    ASSERT_FALSE(unbalanced.has_value());
    EXPECT_EQ(unbalanced.error().kind, DdcError::Kind::InvalidCapabilities);
}

TEST(VcpFeatureNames, StandardCodesAreNamedAndVendorCodesAreManufacturerSpecific) {
    struct Case {
        std::uint8_t code;
        std::optional<std::string_view> name;
    };
    // Codes without a name give nullopt rather than a placeholder; 0xDD sits just below the vendor
    // codes tested here, which begin at 0xE0.
    const Case cases[] = {
        {0x10, "Brightness"},
        {0x12, "Contrast"},
        {0x60, "Input Source"},
        {0xD6, "Power Mode"},
        {0xDF, "VCP Version"},
        {0x02, "New Control Value"},
        {0xE0, "Manufacturer specific"},
        {0xFF, "Manufacturer specific"},
        {0x00, std::nullopt},
        {0x07, std::nullopt},
        {0xDD, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(orvik_monitor::vcp_feature_name(c.code), c.name);
    }
}

}  // namespace
