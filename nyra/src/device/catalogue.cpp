/*
 * Builds the test sequences that a numeric selector picks for DDC and for USB-C units, and gives
 * each kind of test its number, names and starting details. The position of a kind in the TestKind
 * variant ties these together: it is the kind's value and also its row in kCatalogue. Both
 * families of lists carry copies of two fixed screens, which are built once on first use and
 * shared from then on. A selector that has no list ends in a panic, not in an empty list.
 */
#include "nyra/device/catalogue.hpp"

#include <array>
#include <type_traits>

#include <fmt/format.h>

#include "nyra/bytes.hpp"
#include "orvik_core/panic.hpp"

namespace nyra::device::test {
namespace {

// Merges several lambdas into one visitor for std::visit. A lambda naming a kind wins over the
// generic const auto& one, so a kind without its own lambda silently takes the generic branch;
// check each visitor below when adding a kind.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

struct CatalogueRow {
    std::string_view variant;
    std::string_view display_name;
};
// One row per alternative of TestKind, in the order of their fixed values.
constexpr std::array<CatalogueRow, 14> kCatalogue{{
    {"Identity", "Identity"},
    {"BirthCertificate", "Birth Certificate"},
    {"DataTest", "Factory Data"},
    {"VerifyGenuine", "Verify Genuine"},
    {"FirmwareUpdate", "Firmware Update"},
    {"NoDisplay", "No Display"},
    {"SoftReset", "Software Reset"},
    {"SetLed", "Set LED Mode"},
    {"WriteEdid", "Write EDID"},
    {"SetSimpleScreen", "Set Screen"},
    {"VerifyScreen", "Verify Screen"},
    {"VerifyStableScreen", "Verify Stable Screen"},
    {"SetDisplay", "Set Display"},
    {"FlushDisplay", "Flush Display"},
}};
// Compares the number of rows only. Two swapped rows would still compile and give both kinds the
// wrong names, so the order has to be kept by hand.
static_assert(kCatalogue.size() == std::variant_size_v<TestKind>);

// Meant for the built-in screens, where a failed build means a bad constant. No caller could
// recover from that, so it panics with the screen's name and the build error.
ScreenConfig fixed_screen(const edid::TestScreen& s) {
    auto made = ScreenConfig::make(s.name, s.serial, s.product_id, s.width, s.height);
    if (!made)
        orvik_core::panic(
            fmt::format("Test screen {} cannot be built: {}", s.name, edid::debug(made.error())));
    return std::move(*made);
}

// The payload's debug form, or none for a kind without a payload.
std::optional<std::string> payload_debug(const TestKind& k) {
    using R = std::optional<std::string>;
    // Every lambda states the return type R because std::visit needs one common type from all of
    // them. A kind that reaches the last lambda yields no value, which debug() takes as "write no
    // parentheses".
    return std::visit(
        Overloaded{
            [](const kind::Identity& t) -> R { return std::string(debug(t.check)); },
            [](const kind::DataTest& t) -> R { return std::string(nyra::device::debug(t.slot)); },
            [](const kind::FirmwareUpdate& t) -> R { return std::string(debug(t.selection)); },
            [](const kind::SetLed& t) -> R { return std::string(nyra::device::debug(t.mode)); },
            [](const kind::WriteEdid& t) -> R { return debug(t.screen); },
            [](const kind::SetSimpleScreen& t) -> R { return debug(t.screen); },
            [](const kind::VerifyScreen& t) -> R {
                // Two payload fields share the parentheses, giving VerifyScreen(ScreenConfig { ...
                // }, 10000).
                return fmt::format("{}, {}", debug(t.screen), t.expected_serial);
            },
            [](const kind::VerifyStableScreen& t) -> R {
                return fmt::format("{}, {}", debug(t.screen), t.expected_serial);
            },
            [](const kind::SetDisplay& t) -> R { return std::string(nyra::device::debug(t.mode)); },
            [](const kind::FlushDisplay& t) -> R { return debug(t.screen); },
            [](const auto&) -> R { return std::nullopt; },
        },
        k);
}

}  // namespace

std::string_view debug(IdentityCheck c) {
    return c == IdentityCheck::Any ? "Any" : "Latest";
}

std::string_view debug(FirmwareSelection s) {
    return s == FirmwareSelection::Best ? "Best" : "Current";
}

// The EDID image and the simple screen are derived from the same five values, so they describe one
// screen. The name is copied into the config. If the image cannot be built, its error is passed on
// and no config is made.
std::expected<ScreenConfig, edid::BuildError> ScreenConfig::make(std::string_view name,
                                                                 std::uint32_t serial,
                                                                 std::uint32_t product_code,
                                                                 std::uint16_t width,
                                                                 std::uint16_t height) {
    const edid::TestScreen screen{name, serial, product_code, width, height};
    auto image = edid::build_test_screen_edid(screen);
    if (!image) return std::unexpected(image.error());
    return ScreenConfig{*image, std::string(name), serial, product_code,
                        edid::simple_screen(screen)};
}

std::string debug(const ScreenConfig& s) {
    // Prints the whole EDID as decimal bytes, so the debug form of a kind that carries a screen is
    // long; initial_details() shows just the screen's name.
    return fmt::format(
        "ScreenConfig {{ edid: {}, name: {:?}, serial: {}, product_id: {}, screen: {} }}",
        nyra::bytes::debug_list(s.edid), s.name, s.serial, s.product_id, edid::to_string(s.screen));
}

// The local static is built by the first call, even when several threads arrive together, and the
// reference stays valid until the program exits. A build failure therefore panics at first use,
// not during start-up.
const ScreenConfig& screen_a() {
    static const ScreenConfig a = fixed_screen(edid::kScreenA);
    return a;
}

const ScreenConfig& screen_b() {
    static const ScreenConfig b = fixed_screen(edid::kScreenB);
    return b;
}

// The number is the alternative's position in the variant, so reordering the alternatives changes
// it.
std::uint8_t value(const TestKind& k) {
    return static_cast<std::uint8_t>(k.index());
}

std::string_view variant_name(const TestKind& k) {
    // The index needs no range check, since the static_assert above guarantees a row for each
    // alternative.
    return kCatalogue[k.index()].variant;
}

std::string_view display_name(const TestKind& k) {
    return kCatalogue[k.index()].display_name;
}

// Kinds that reach the last lambda start with empty details, VerifyScreen and VerifyStableScreen
// among them although they carry a screen and a serial.
std::string initial_details(const TestKind& k) {
    return std::visit(
        Overloaded{
            [](const kind::Identity& t) { return std::string(debug(t.check)); },
            [](const kind::FirmwareUpdate& t) { return std::string(debug(t.selection)); },
            [](const kind::SetLed& t) {
                return fmt::format("Mode: {}", nyra::device::debug(t.mode));
            },
            [](const kind::WriteEdid& t) { return t.screen.name; },
            [](const kind::SetSimpleScreen& t) { return t.screen.name; },
            [](const kind::SetDisplay& t) { return std::string(nyra::device::debug(t.mode)); },
            [](const auto&) { return std::string(); },
        },
        k);
}

// A kind with a payload reads like Identity(Any), one without reads like SoftReset.
std::string debug(const TestKind& k) {
    const auto payload = payload_debug(k);
    if (!payload) return std::string(variant_name(k));
    return fmt::format("{}({})", variant_name(k), *payload);
}

TestInfo test_info(const TestKind& k) {
    return TestInfo{std::string(display_name(k)), initial_details(k), 1};
}

}  // namespace nyra::device::test

namespace {
using namespace nyra::device::test::kind;
using nyra::device::DisplayMode;
using nyra::device::FactorySlot;
using nyra::device::LedMode;
using nyra::device::test::FirmwareSelection;
using nyra::device::test::IdentityCheck;
using nyra::device::test::screen_a;
using nyra::device::test::screen_b;
using nyra::device::test::TestKind;
using List = std::vector<TestKind>;

// Being noreturn, it lets the default branch of both switches end without returning a list.
[[noreturn]] void unknown_selector(std::uint8_t selector) {
    orvik_core::panic(fmt::format("No test list for selector {}", selector));
}
}  // namespace

namespace nyra::device::ddc::test {

std::vector<TestKind> test_list(std::uint8_t selector) {
    // Both screens are fetched before the switch, so the first call builds them whichever selector
    // it gets, 0 included.
    const auto& a = screen_a();
    const auto& b = screen_b();
    const Identity any{IdentityCheck::Any};
    switch (selector) {
        case 0:
            return {};
        case 1:
            return {any, BirthCertificate{}, VerifyGenuine{}, DataTest{FactorySlot::Unused2}};
        case 2:
        // Selectors 2 and 4 share this list. The same five steps run for screen a and then for b:
        // set, reattach, flush, verify, soft reset.
        case 4:
            // No firmware update here: DDC units are updated only through list 5.
            return {any,
                    BirthCertificate{},
                    VerifyGenuine{},
                    any,
                    SetSimpleScreen{a},
                    SetDisplay{DisplayMode::Reattach},
                    FlushDisplay{a},
                    VerifyScreen{a, 0},
                    SoftReset{},
                    SetSimpleScreen{b},
                    SetDisplay{DisplayMode::Reattach},
                    FlushDisplay{b},
                    VerifyScreen{b, 0},
                    SoftReset{},
                    DataTest{FactorySlot::Unused2}};
        case 3:
            return {any, BirthCertificate{}, VerifyGenuine{}};
        case 5:
            // The identity check runs on both sides of the update, so the unit has to answer again
            // afterwards.
            return {any, FirmwareUpdate{FirmwareSelection::Best}, any};
        default:
            unknown_selector(selector);
    }
}

}  // namespace nyra::device::ddc::test

namespace nyra::device::usbc::test {

// Unlike the DDC lists, the full runs here (1, 2 and 4) include the firmware update, write a
// complete EDID, and expect serial 10000 with screen a and 20000 with b.
std::vector<TestKind> test_list(std::uint8_t selector) {
    const auto& a = screen_a();
    const auto& b = screen_b();
    const Identity any{IdentityCheck::Any};
    const FirmwareUpdate best{FirmwareSelection::Best};
    switch (selector) {
        case 0:
            return {};
        // The update comes before the screen steps, so those run after it. Screen a is brought up
        // with Enable following NoDisplay, screen b replaces it with Reattach.
        case 1:
            return {any,
                    VerifyGenuine{},
                    best,
                    any,
                    NoDisplay{},
                    BirthCertificate{},
                    WriteEdid{a},
                    SetDisplay{DisplayMode::Enable},
                    FlushDisplay{a},
                    VerifyScreen{a, 10000},
                    WriteEdid{b},
                    SetDisplay{DisplayMode::Reattach},
                    FlushDisplay{b},
                    VerifyScreen{b, 20000},
                    SoftReset{},
                    NoDisplay{},
                    DataTest{FactorySlot::Unused2},
                    SetLed{LedMode::Off}};
        case 2:
        // Differs from list 1 in three ways: the LED flashes during the run and ends On, there is
        // no birth certificate step, and screen b gets an additional stability check before the
        // soft reset.
        case 4:
            return {any,
                    VerifyGenuine{},
                    best,
                    any,
                    NoDisplay{},
                    SetLed{LedMode::Flash},
                    WriteEdid{a},
                    SetDisplay{DisplayMode::Enable},
                    FlushDisplay{a},
                    VerifyScreen{a, 10000},
                    WriteEdid{b},
                    SetDisplay{DisplayMode::Reattach},
                    FlushDisplay{b},
                    VerifyScreen{b, 20000},
                    VerifyStableScreen{b, 20000},
                    SoftReset{},
                    NoDisplay{},
                    DataTest{FactorySlot::Unused2},
                    SetLed{LedMode::On}};
        case 3:
            return {any, DataTest{FactorySlot::Unused2}, SetLed{LedMode::On}};
        case 5:
            return {any, best, any};
        default:
            unknown_selector(selector);
    }
}

}  // namespace nyra::device::usbc::test
