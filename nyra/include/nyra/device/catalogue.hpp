#pragma once
// The catalogue of device tests: every kind of test with its parameters, its display name and
// its initial details, the two test screens, and the fixed test lists of both transports.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "edid/builder.hpp"
#include "nyra/device/factory_slot.hpp"
#include "nyra/device/info.hpp"
#include "nyra/device/simple_screen.hpp"
#include "nyra/device/test.hpp"

namespace nyra::device::test {

/// The list every unit on the station goes through (the lists have no names; 0 to 5 exist).
inline constexpr std::uint8_t kStationListSelector = 2;

/// Payload of Identity. The identity check treats both values alike; every list uses Any.
enum class IdentityCheck : std::uint8_t { Any = 0, Latest = 1 };
/// Payload of FirmwareUpdate. The update treats both values alike; every list uses Best.
enum class FirmwareSelection : std::uint8_t { Best = 0, Current = 1 };

/// Variant names: "Any", "Latest"; "Best", "Current".
std::string_view debug(IdentityCheck c);
std::string_view debug(FirmwareSelection s);

/// A named test screen: its 256-byte EDID and the numbers the EDID was built from.
struct ScreenConfig {
    edid::Image edid{};
    std::string name;  // also the EDID's monitor name
    std::uint32_t serial = 0;
    std::uint32_t product_id = 0;  // written into the EDID as 16 bits
    SimpleScreen screen;

    /// A width x height screen of 400 mm x 300 mm at 60 Hz; its EDID carries manufacturer
    /// "ZKR", the product code, the serial, week 0, year 2020 and the name. Fails when the
    /// builder refuses the numbers (a zero or too large size, for example).
    static std::expected<ScreenConfig, edid::BuildError> make(std::string_view name,
                                                              std::uint32_t serial,
                                                              std::uint32_t product_code,
                                                              std::uint16_t width,
                                                              std::uint16_t height);

    friend bool operator==(const ScreenConfig&, const ScreenConfig&) = default;
};

/// ScreenConfig { edid: [0, 255, ...], name: "Screen A", serial: 10000, product_id: 500,
/// screen: SimpleScreen { res: 1024px x 768px size: 400mm x 300mm refresh: 60Hz } }.
std::string debug(const ScreenConfig& s);

/// "Screen A": serial 10000, product 500, 1024 x 768. Built once, on first use; thread-safe.
const ScreenConfig& screen_a();
/// "Screen B": serial 20000, product 1300, 1280 x 960.
const ScreenConfig& screen_b();

/// One alternative per kind of test; the alternative's index is the kind's fixed value.
namespace kind {
struct Identity {
    IdentityCheck check = IdentityCheck::Any;
    friend bool operator==(const Identity&, const Identity&) = default;
};
struct BirthCertificate {
    friend bool operator==(const BirthCertificate&, const BirthCertificate&) = default;
};
struct DataTest {
    FactorySlot slot = FactorySlot::Unused2;
    friend bool operator==(const DataTest&, const DataTest&) = default;
};
struct VerifyGenuine {
    friend bool operator==(const VerifyGenuine&, const VerifyGenuine&) = default;
};
struct FirmwareUpdate {
    FirmwareSelection selection = FirmwareSelection::Best;
    friend bool operator==(const FirmwareUpdate&, const FirmwareUpdate&) = default;
};
struct NoDisplay {
    friend bool operator==(const NoDisplay&, const NoDisplay&) = default;
};
struct SoftReset {
    friend bool operator==(const SoftReset&, const SoftReset&) = default;
};
struct SetLed {
    LedMode mode = LedMode::On;
    friend bool operator==(const SetLed&, const SetLed&) = default;
};
struct WriteEdid {
    ScreenConfig screen;
    friend bool operator==(const WriteEdid&, const WriteEdid&) = default;
};
struct SetSimpleScreen {
    ScreenConfig screen;
    friend bool operator==(const SetSimpleScreen&, const SetSimpleScreen&) = default;
};
/// The expected serial is the EDID serial looked for among the host's monitors; the DDC lists
/// carry 0 there because the DDC tests use the unit's own monitor serial instead.
struct VerifyScreen {
    ScreenConfig screen;
    std::uint32_t expected_serial = 0;
    friend bool operator==(const VerifyScreen&, const VerifyScreen&) = default;
};
struct VerifyStableScreen {
    ScreenConfig screen;
    std::uint32_t expected_serial = 0;
    friend bool operator==(const VerifyStableScreen&, const VerifyStableScreen&) = default;
};
struct SetDisplay {
    DisplayMode mode = DisplayMode::Enable;
    friend bool operator==(const SetDisplay&, const SetDisplay&) = default;
};
struct FlushDisplay {
    ScreenConfig screen;
    friend bool operator==(const FlushDisplay&, const FlushDisplay&) = default;
};
}  // namespace kind

using TestKind =
    std::variant<kind::Identity, kind::BirthCertificate, kind::DataTest, kind::VerifyGenuine,
                 kind::FirmwareUpdate, kind::NoDisplay, kind::SoftReset, kind::SetLed,
                 kind::WriteEdid, kind::SetSimpleScreen, kind::VerifyScreen,
                 kind::VerifyStableScreen, kind::SetDisplay, kind::FlushDisplay>;

/// The kind's fixed value, 0 (Identity) to 13 (FlushDisplay).
std::uint8_t value(const TestKind& k);
/// The variant name: "Identity", "BirthCertificate", ..., "FlushDisplay".
std::string_view variant_name(const TestKind& k);
/// The display name: "Identity", "Birth Certificate", ..., "Flush Display".
std::string_view display_name(const TestKind& k);
/// The initial details: "Any" for Identity(Any), "Best" for FirmwareUpdate(Best), "Mode: Flash"
/// for SetLed(Flash), the screen's name for WriteEdid and SetSimpleScreen, the mode for
/// SetDisplay; empty for the others.
std::string initial_details(const TestKind& k);
/// The variant name and, where there is one, the payload's debug form in parentheses:
/// "Identity(Any)", "BirthCertificate", "VerifyScreen(ScreenConfig { ... }, 10000)".
std::string debug(const TestKind& k);

/// The test's description as a run starts from: display name, initial details, number 1.
TestInfo test_info(const TestKind& k);

}  // namespace nyra::device::test

namespace nyra::device::ddc::test {
/// The tests a DDC (HDMI or Mini DisplayPort) unit goes through, in run order, for list
/// selector 0..5 (the worker uses 2). Any other selector is a programming error (panics).
std::vector<nyra::device::test::TestKind> test_list(std::uint8_t selector);
}  // namespace nyra::device::ddc::test

namespace nyra::device::usbc::test {
/// The tests a USB-C unit goes through, in run order, for list selector 0..5 (the worker uses
/// 2). Any other selector is a programming error (panics).
std::vector<nyra::device::test::TestKind> test_list(std::uint8_t selector);
}  // namespace nyra::device::usbc::test
