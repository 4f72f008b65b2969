/*
 * Checks the catalogue of test kinds, the two test screens and the test lists of both transports.
 * Two screens built from literal numbers act as the expected values throughout, and they are
 * themselves compared with screen_a(), screen_b() and the EDID builder. The lists are then
 * compared entry by entry with written-out sequences for selectors 0 to 5, and selectors beyond
 * that must panic. The last test turns the selector 2 lists into the row names a progress list
 * shows.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edid/builder.hpp"
#include "nyra/device/catalogue.hpp"
#include "orvik_core/panic.hpp"

namespace {

using namespace nyra::device::test;
using namespace nyra::device::test::kind;
using nyra::device::DisplayMode;
using nyra::device::FactorySlot;
using nyra::device::LedMode;

// The screens built from the literal numbers, independently of screen_a() and screen_b().
ScreenConfig literal_screen(std::string_view name, std::uint32_t serial, std::uint32_t product,
                            std::uint16_t w, std::uint16_t h) {
    // This runs during static initialisation, where an escaping exception would end the program. A
    // refused screen is therefore recorded as a failure and replaced by a default config instead
    // of being unwrapped with value().
    auto s = ScreenConfig::make(name, serial, product, w, h);
    EXPECT_TRUE(s);
    return s.value_or(ScreenConfig{});
}
// Objects in one source file are initialised from top to bottom, so both screens must stay above
// the expected lists that copy them.
const ScreenConfig kA = literal_screen("Screen A", 10000, 500, 1024, 768);
const ScreenConfig kB = literal_screen("Screen B", 20000, 1300, 1280, 960);

// Puts one kind on each line, so a mismatch between two long lists can be compared by eye in the
// failure message.
std::string debug_list(const std::vector<TestKind>& list) {
    std::string out;
    for (const auto& k : list) out += debug(k) + "\n";
    return out;
}

// A progress row's name: the display name, and the initial details in parentheses when any.
std::string shown_name(const TestInfo& info) {
    return info.details.empty() ? info.name : info.name + " (" + info.details + ")";
}

TEST(TestKindCatalogue, ValueNameDetailsAndDebugOfEveryKind) {
    // The debug text is an owned string because some rows join it from pieces at run time; the two
    // string_view columns refer to literals.
    struct Case {
        TestKind kind;
        std::uint8_t value;
        std::string_view name;
        std::string_view details;
        std::string debug;
    };
    // The rows that carry a screen embed its full debug text, so it is taken from debug() here.
    // The form of that text is checked separately in the ScreenConfig tests.
    const std::string a = debug(kA);
    const std::string b = debug(kB);
    // The number belongs to the kind and not to its argument: both Identity rows have 0 and the
    // three SetDisplay rows have 12. An argument need not appear in the details either. The slot
    // of DataTest shows only in the debug text, as do the screens of FlushDisplay and
    // VerifyScreen.
    const Case cases[] = {
        {Identity{IdentityCheck::Any}, 0, "Identity", "Any", "Identity(Any)"},
        {Identity{IdentityCheck::Latest}, 0, "Identity", "Latest", "Identity(Latest)"},
        {BirthCertificate{}, 1, "Birth Certificate", "", "BirthCertificate"},
        {DataTest{FactorySlot::Unused2}, 2, "Factory Data", "", "DataTest(Unused2)"},
        {DataTest{FactorySlot::Receipt}, 2, "Factory Data", "", "DataTest(Receipt)"},
        {VerifyGenuine{}, 3, "Verify Genuine", "", "VerifyGenuine"},
        {FirmwareUpdate{FirmwareSelection::Best}, 4, "Firmware Update", "Best",
         "FirmwareUpdate(Best)"},
        {FirmwareUpdate{FirmwareSelection::Current}, 4, "Firmware Update", "Current",
         "FirmwareUpdate(Current)"},
        {NoDisplay{}, 5, "No Display", "", "NoDisplay"},
        {SoftReset{}, 6, "Software Reset", "", "SoftReset"},
        {SetLed{LedMode::On}, 7, "Set LED Mode", "Mode: On", "SetLed(On)"},
        {SetLed{LedMode::Flash}, 7, "Set LED Mode", "Mode: Flash", "SetLed(Flash)"},
        {SetLed{LedMode::Off}, 7, "Set LED Mode", "Mode: Off", "SetLed(Off)"},
        {WriteEdid{kA}, 8, "Write EDID", "Screen A", "WriteEdid(" + a + ")"},
        {SetSimpleScreen{kB}, 9, "Set Screen", "Screen B", "SetSimpleScreen(" + b + ")"},
        {VerifyScreen{kA, 10000}, 10, "Verify Screen", "", "VerifyScreen(" + a + ", 10000)"},
        {VerifyStableScreen{kB, 20000}, 11, "Verify Stable Screen", "",
         "VerifyStableScreen(" + b + ", 20000)"},
        {SetDisplay{DisplayMode::Disable}, 12, "Set Display", "Disable", "SetDisplay(Disable)"},
        {SetDisplay{DisplayMode::Enable}, 12, "Set Display", "Enable", "SetDisplay(Enable)"},
        {SetDisplay{DisplayMode::Reattach}, 12, "Set Display", "Reattach", "SetDisplay(Reattach)"},
        {FlushDisplay{kA}, 13, "Flush Display", "", "FlushDisplay(" + a + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value(c.kind), c.value);
        EXPECT_EQ(display_name(c.kind), c.name);
        EXPECT_EQ(initial_details(c.kind), c.details);
        // The final 1 is the test number, and test_info is expected to give the same one for every
        // kind.
        EXPECT_EQ(test_info(c.kind), (TestInfo{std::string(c.name), std::string(c.details), 1}));
        EXPECT_EQ(debug(c.kind), c.debug);
    }
}

// Only the start and the end of the text are compared. The maker's letters are packed five bits
// each with A as 1, so Z, K and R are 26, 11 and 18, which gives 0x6972, stored high byte first as
// 105 and 114.
TEST(ScreenConfig, DebugFormListsTheEdidBytesAndTheNumbers) {
    const std::string a = debug(kA);
    EXPECT_TRUE(
        a.starts_with("ScreenConfig { edid: [0, 255, 255, 255, 255, 255, 255, 0, 105, 114,"))
        << a;  // header, then "ZKR" (0x69 0x72)
    EXPECT_TRUE(
        a.ends_with(", 0], name: \"Screen A\", serial: 10000, product_id: 500, screen: "
                    "SimpleScreen { res: 1024px x 768px size: 400mm x 300mm refresh: "
                    "60Hz } }"))
        << a;
}

TEST(ScreenConfig, TheTwoTestScreens) {
    struct Case {
        const ScreenConfig& config;
        std::string_view name;
        std::uint32_t serial;
        std::uint32_t product_id;
        nyra::device::SimpleScreen screen;
        const edid::TestScreen& source;
    };
    const Case cases[] = {
        {screen_a(), "Screen A", 10000, 500, {{1024, 768}, {400, 300}, 60}, edid::kScreenA},
        {screen_b(), "Screen B", 20000, 1300, {{1280, 960}, {400, 300}, 60}, edid::kScreenB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.config.name, c.name);
        EXPECT_EQ(c.config.serial, c.serial);
        EXPECT_EQ(c.config.product_id, c.product_id);
        EXPECT_EQ(c.config.screen, c.screen);
        // The image is built afresh from the source screen, so the config must hold exactly the
        // bytes the builder produces. The assert has to come before the dereference in the
        // comparison.
        const auto image = edid::build_test_screen_edid(c.source);
        ASSERT_TRUE(image);
        EXPECT_EQ(c.config.edid, *image);
    }
    // These two lines tie the literal screens to the accessors. Without them the expected lists
    // could agree with the catalogue on nothing but their own numbers.
    EXPECT_EQ(screen_a(), kA);
    EXPECT_EQ(screen_b(), kB);
}

// Only the width is zero. The builder's error must come out of make() as it is, not turned into an
// empty config.
TEST(ScreenConfig, NumbersTheBuilderRefusesAreAnError) {
    const auto zero = ScreenConfig::make("Zero", 1, 1, 0, 768);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), edid::BuildError::TimingOutOfRange);
}

using ListFn = std::vector<TestKind> (*)(std::uint8_t);

// The comparison goes by position, so the order counts as much as the content. Screen A is shown
// with Enable and screen B with Reattach, and each VerifyScreen carries the serial of the screen
// written before it.
const std::vector<TestKind> kUsbc1 = {
    Identity{IdentityCheck::Any},
    VerifyGenuine{},
    FirmwareUpdate{FirmwareSelection::Best},
    Identity{IdentityCheck::Any},
    NoDisplay{},
    BirthCertificate{},
    WriteEdid{kA},
    SetDisplay{DisplayMode::Enable},
    FlushDisplay{kA},
    VerifyScreen{kA, 10000},
    WriteEdid{kB},
    SetDisplay{DisplayMode::Reattach},
    FlushDisplay{kB},
    VerifyScreen{kB, 20000},
    SoftReset{},
    NoDisplay{},
    DataTest{FactorySlot::Unused2},
    SetLed{LedMode::Off},
};
// Differs from the selector 1 list in three places: the LED flashes where the birth certificate
// was read, a stable-screen check follows the second VerifyScreen, and the LED ends on instead of
// off. That makes 18 - 1 + 1 + 1 = 19 entries.
const std::vector<TestKind> kUsbc2 = {
    Identity{IdentityCheck::Any},
    VerifyGenuine{},
    FirmwareUpdate{FirmwareSelection::Best},
    Identity{IdentityCheck::Any},
    NoDisplay{},
    SetLed{LedMode::Flash},
    WriteEdid{kA},
    SetDisplay{DisplayMode::Enable},
    FlushDisplay{kA},
    VerifyScreen{kA, 10000},
    WriteEdid{kB},
    SetDisplay{DisplayMode::Reattach},
    FlushDisplay{kB},
    VerifyScreen{kB, 20000},
    VerifyStableScreen{kB, 20000},
    SoftReset{},
    NoDisplay{},
    DataTest{FactorySlot::Unused2},
    SetLed{LedMode::On},
};
// Over DDC the screens are set with SetSimpleScreen instead of WriteEdid, both are followed by
// Reattach, and each round ends in a soft reset. VerifyScreen expects serial 0 here, not the
// screen's own serial, and there is no firmware update.
const std::vector<TestKind> kDdc2 = {
    Identity{IdentityCheck::Any},
    BirthCertificate{},
    VerifyGenuine{},
    Identity{IdentityCheck::Any},
    SetSimpleScreen{kA},
    SetDisplay{DisplayMode::Reattach},
    FlushDisplay{kA},
    VerifyScreen{kA, 0},
    SoftReset{},
    SetSimpleScreen{kB},
    SetDisplay{DisplayMode::Reattach},
    FlushDisplay{kB},
    VerifyScreen{kB, 0},
    SoftReset{},
    DataTest{FactorySlot::Unused2},
};
// Both transports share this list for selector 5. The identity is read before and after the
// update.
const std::vector<TestKind> kUpdate = {Identity{IdentityCheck::Any},
                                       FirmwareUpdate{FirmwareSelection::Best},
                                       Identity{IdentityCheck::Any}};

TEST(TestLists, EachTransportAndSelector) {
    namespace usbc = nyra::device::usbc::test;
    namespace ddc = nyra::device::ddc::test;
    // Holding the list function as a pointer lets one loop serve both transports; the transport
    // name is used only in the trace.
    struct Case {
        std::string_view transport;
        ListFn list;
        std::uint8_t selector;
        std::vector<TestKind> expected;
    };
    // Selector 0 is valid and gives an empty list, unlike 6 and above. Selectors 2 and 4 are
    // expected to give the same list on each transport.
    const Case cases[] = {
        {"usbc", usbc::test_list, 0, {}},
        {"usbc", usbc::test_list, 1, kUsbc1},
        {"usbc", usbc::test_list, 2, kUsbc2},
        {"usbc",
         usbc::test_list,
         3,
         {Identity{IdentityCheck::Any}, DataTest{FactorySlot::Unused2}, SetLed{LedMode::On}}},
        {"usbc", usbc::test_list, 4, kUsbc2},
        {"usbc", usbc::test_list, 5, kUpdate},
        {"ddc", ddc::test_list, 0, {}},
        {"ddc",
         ddc::test_list,
         1,
         {Identity{IdentityCheck::Any}, BirthCertificate{}, VerifyGenuine{},
          DataTest{FactorySlot::Unused2}}},
        {"ddc", ddc::test_list, 2, kDdc2},
        {"ddc",
         ddc::test_list,
         3,
         {Identity{IdentityCheck::Any}, BirthCertificate{}, VerifyGenuine{}}},
        {"ddc", ddc::test_list, 4, kDdc2},
        {"ddc", ddc::test_list, 5, kUpdate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.transport) + " selector " + std::to_string(c.selector));
        const auto got = c.list(c.selector);
        EXPECT_EQ(got, c.expected) << "got:\n"
                                   << debug_list(got) << "expected:\n"
                                   << debug_list(c.expected);
    }
    // The counts guard the expected lists themselves: the comparisons above would still pass if an
    // entry vanished from both sides.
    EXPECT_EQ(kUsbc1.size(), 18u);
    EXPECT_EQ(kUsbc2.size(), 19u);
    EXPECT_EQ(kDdc2.size(), 15u);
}

// 6 is the first value past the range and 255 the largest a std::uint8_t can hold.
TEST(TestLists, SelectorsOutsideZeroToFiveArePanics) {
    for (const std::uint8_t selector : {std::uint8_t{6}, std::uint8_t{7}, std::uint8_t{255}}) {
        SCOPED_TRACE(selector);
        EXPECT_THROW(nyra::device::usbc::test::test_list(selector), orvik_core::Panic);
        EXPECT_THROW(nyra::device::ddc::test::test_list(selector), orvik_core::Panic);
    }
}

// The list the worker runs (selector 2), as the progress list names its rows.
TEST(TestLists, ProgressNamesOfTheWorkersLists) {
    struct Case {
        std::string_view transport;
        ListFn list;
        std::vector<std::string> names;
    };
    // Kinds without initial details show the bare name, so both Flush Display rows look alike
    // although they refer to different screens.
    const Case cases[] = {
        {"usbc",
         nyra::device::usbc::test::test_list,
         {"Identity (Any)", "Verify Genuine", "Firmware Update (Best)", "Identity (Any)",
          "No Display", "Set LED Mode (Mode: Flash)", "Write EDID (Screen A)",
          "Set Display (Enable)", "Flush Display", "Verify Screen", "Write EDID (Screen B)",
          "Set Display (Reattach)", "Flush Display", "Verify Screen", "Verify Stable Screen",
          "Software Reset", "No Display", "Factory Data", "Set LED Mode (Mode: On)"}},
        {"ddc",
         nyra::device::ddc::test::test_list,
         {"Identity (Any)", "Birth Certificate", "Verify Genuine", "Identity (Any)",
          "Set Screen (Screen A)", "Set Display (Reattach)", "Flush Display", "Verify Screen",
          "Software Reset", "Set Screen (Screen B)", "Set Display (Reattach)", "Flush Display",
          "Verify Screen", "Software Reset", "Factory Data"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transport);
        std::vector<std::string> names;
        for (const auto& k : c.list(2)) names.push_back(shown_name(test_info(k)));
        EXPECT_EQ(names, c.names);
    }
}

}  // namespace
