// Decoding what the legacy device view, DXGI and the monitor registry hand over, from recorded
// structures: fixed text arrays, device IDs, modes, descriptions, EDID values and container IDs.

#include <gtest/gtest.h>

#include <cstring>

#include <edid/builder.hpp>
#include <orvik_logger/logger.hpp>

#include "backends/windows/dxgi.hpp"
#include "backends/windows/edid_registry.hpp"
#include "backends/windows/gdi.hpp"
#include "backends/windows/windows_text.hpp"

namespace orvik_monitor::windows {
namespace {

using orvik_logger::Level;
using orvik_logger::ScopedCapture;

TEST(WindowsText, Utf16TextsEndAtTheirFirstNulAndMustBeWellFormed) {
    struct Case {
        std::u16string units;
        // No value means malformed UTF-16, which differs from an empty string: empty input is
        // valid text.
        std::optional<std::string> text;
    };
    // The length 20 takes in the 12 units of "Wine Adapter", the NUL and the 7 units after it. The
    // expected bytes for the accented word are split into two literals because the following "f"
    // is a hexadecimal digit and would otherwise extend the \xA4 escape.
    const Case cases[] = {
        {u"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY1"},
        {std::u16string(u"Wine Adapter\0garbage", 20), "Wine Adapter"},
        {u"Gr\u00e4fik \u20ac",
         "Gr\xC3\xA4"
         "fik \xE2\x82\xAC"},
        {u"\U0001F5B5", "\xF0\x9F\x96\xB5"},                  // a surrogate pair
        {std::u16string(1, char16_t{0xD83D}), std::nullopt},  // a high surrogate alone
        {std::u16string(u"a") + char16_t{0xDD75}, std::nullopt},
        {u"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_from_utf16(c.units), c.text);
    }
    // A full array without a NUL is read to its end.
    wchar_t full[4] = {L'A', L'B', L'C', L'D'};
    // The array's size has to bound the read here, since no terminator does.
    EXPECT_EQ(utf8_from_utf16(full), "ABCD");
    char bytes[4] = {'a', 'b', '\0', 'x'};
    EXPECT_EQ(up_to_nul(bytes), "ab");
    EXPECT_EQ(code_text(0x887A0004), "0x887a0004");
}

TEST(GdiDecoding, VendorAndProductComeFromTheHardwareIdOfTheDeviceId) {
    // One message serves every malformed ID, so callers cannot tell the causes apart by text.
    const std::string bad = "the Device ID does not follow the expected format";
    struct Case {
        const char* id;
        std::expected<DeviceIdVendor, std::string> vendor;
    };
    // The hardware ID is what stands between the first two "#" signs: three characters of vendor,
    // then the product in hexadecimal. DEL40A3 gives "DEL" and 0x40A3. ZKR123456 fails because
    // 0x123456 is above 0xFFFF, and Default_Monitor because what follows its first three
    // characters is not hexadecimal.
    const Case cases[] = {
        {"\\\\?\\DISPLAY#DEL40A3#5&2f0&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}",
         DeviceIdVendor{"DEL", 0x40A3}},
        {"MONITOR\\ZKR01F4\\{4d36e96e}\\0001#ZKR01F4#x", DeviceIdVendor{"ZKR", 0x01F4}},
        {"\\\\?\\DISPLAY#Default_Monitor#0000&0000#{E6F07B5F}", std::unexpected(bad)},
        {"\\\\?\\DISPLAY#ZKR01F4", std::unexpected(bad)},  // no second "#"
        {"MONITOR\\ZKR01F4\\{4d36e96e}", std::unexpected(bad)},
        {"#ZKR#", std::unexpected(bad)},        // no product code
        {"#ZKR1F2G3#", std::unexpected(bad)},   // not hexadecimal
        {"#ZKR123456#", std::unexpected(bad)},  // does not fit 16 bits
        {"", std::unexpected(bad)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(vendor_from_device_id(c.id), c.vendor);
    }
}

TEST(GdiDecoding, DisplayDeviceRecordsAndCurrentSettings) {
    DISPLAY_DEVICEA device{};
    device.cb = sizeof(device);
    // Names fill their arrays without a NUL when they are that long.
    std::memset(device.DeviceName, 'N', sizeof(device.DeviceName));
    // This array directly follows the unterminated name, so decoding the name past its 32
    // characters would pull this text in.
    std::strcpy(device.DeviceString, "Generic PnP Monitor");
    device.StateFlags = 0x3;
    std::strcpy(device.DeviceID, "\\\\?\\DISPLAY#DEL40A3#5&2f0#{e6f07b5f}");
    std::strcpy(device.DeviceKey, "\\Registry\\Machine\\System\\Class\\0001");
    const GdiDevice decoded = device_from(device);
    EXPECT_EQ(decoded.name, std::string(32, 'N'));
    EXPECT_EQ(decoded.string, "Generic PnP Monitor");
    EXPECT_EQ(decoded.state_flags, 0x3u);
    EXPECT_EQ(decoded.id, "\\\\?\\DISPLAY#DEL40A3#5&2f0#{e6f07b5f}");
    EXPECT_EQ(decoded.key, "\\Registry\\Machine\\System\\Class\\0001");

    DEVMODEA settings{};
    settings.dmSize = sizeof(settings);
    settings.dmPelsWidth = 2560;
    settings.dmPelsHeight = 1440;
    settings.dmBitsPerPel = 32;
    settings.dmDisplayFrequency = 1;  // the hardware's default rate
    // The expected order is width, height, refresh rate, depth. The rate of 1 is passed on as it
    // is, not replaced by a real frequency.
    EXPECT_EQ(mode_from(settings), (CurrentMode{2560, 1440, 1, 32}));
}

TEST(DxgiDecoding, OutputDescriptionsAndModeLists) {
    DXGI_OUTPUT_DESC desc{};
    std::wcscpy(desc.DeviceName, L"\\\\.\\DISPLAY2");
    // Negative coordinates are valid for an output placed left of and above the primary one. This
    // one is 1080 wide and 1920 high.
    desc.DesktopCoordinates = RECT{-1080, -200, 0, 1720};
    desc.AttachedToDesktop = TRUE;
    desc.Rotation = DXGI_MODE_ROTATION_ROTATE270;
    desc.Monitor = reinterpret_cast<HMONITOR>(std::uintptr_t{0x20003});
    const DxgiOutput out = output_from_desc(desc);
    EXPECT_EQ(out.device_name, "\\\\.\\DISPLAY2");
    EXPECT_EQ(out.desktop_rect, (Rect{-1080, -200, 0, 1720}));
    EXPECT_TRUE(out.attached_to_desktop);
    EXPECT_EQ(out.rotation, kRotation270);
    EXPECT_EQ(out.monitor, 0x20003u);

    // 0xDC00 is a low surrogate with no high one before it. One bad unit empties the whole name;
    // the characters before it are not kept.
    desc.DeviceName[3] = static_cast<wchar_t>(0xDC00);  // an undecodable name is no name
    EXPECT_EQ(output_from_desc(desc).device_name, "");

    DXGI_MODE_DESC1 modes[2]{};
    modes[0] = DXGI_MODE_DESC1{640,
                               480,
                               {60, 1},
                               DXGI_FORMAT_R8G8B8A8_UNORM,
                               DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE,
                               DXGI_MODE_SCALING_CENTERED,
                               FALSE};
    modes[1] = DXGI_MODE_DESC1{1920,
                               1080,
                               {60000, 1001},
                               DXGI_FORMAT_R8G8B8A8_UNORM,
                               DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE,
                               DXGI_MODE_SCALING_UNSPECIFIED,
                               FALSE};
    // Rates stay fractions: 60000/1001, about 59.94 Hz, is not rounded to 60. The order of the
    // list is kept too.
    EXPECT_EQ(modes_from(modes),
              (std::vector<OutputMode>{{640, 480, 60, 1}, {1920, 1080, 60000, 1001}}));
}

std::vector<std::uint8_t> edid_of(std::string_view vendor, std::uint16_t product) {
    edid::EdidBuilder builder;
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and so work only in
    // functions returning void.
    EXPECT_TRUE(builder.set_vendor_data({vendor, product, 1, 1, 2020}).has_value());
    // Copied into a vector of its own, since the builder and its bytes end with this function.
    return {builder.bytes().begin(), builder.bytes().end()};
}

TEST(MonitorRegistry, TheFirstDecodableEdidOfTheVendorWinsInDeviceThenValueOrder) {
    const auto zkr = edid_of("ZKR", 500);
    const auto dell = edid_of("DEL", 0x40A3);
    std::vector<std::uint8_t> broken = zkr;
    // An EDID starts with a zero byte, so this copy fails to parse although its vendor is still
    // ZKR.
    broken[0] = 0x11;  // no EDID header
    PropertyAnswer container;
    container.ok = true;
    container.type = 0x0D;
    container.data = {0x5B, 0x1A, 0x4C, 0x8C, 0x6E, 0x0D, 0xEF, 0x11,
                      0x9F, 0x2B, 0x80, 0x6E, 0x6F, 0x6E, 0x69, 0x63};
    // Each entry is a device's list of named values followed by its container ID answer. For ZKR
    // the search must pass the empty value, the DEL device and the broken EDID before it reaches
    // EDID_OVERRIDE; the fourth device also matches but comes too late.
    const std::vector<MonitorDevice> devices = {
        // Wine's one monitor device: a value named like an EDID with nothing in it.
        {{{"BAD_EDID", {}}}, {}},
        {{{"DriverDesc", {'x', 0}}, {"EDID", dell}}, {}},
        {{{"EDID", broken}, {"EDID_OVERRIDE", zkr}}, container},
        {{{"EDID", edid_of("ZKR", 1300)}}, {}},
    };
    ScopedCapture capture;
    const auto chosen = choose_edid(devices, "ZKR");
    ASSERT_TRUE(chosen.has_value());
    // Equal to the EDID with product 500, not the later one with 1300, which proves the order of
    // the search.
    EXPECT_EQ(chosen->edid, zkr);
    // The first three GUID fields are stored little-endian, so 5B 1A 4C 8C reads as 8C4C1A5B; the
    // last eight bytes keep their order.
    EXPECT_EQ(chosen->container_id, "{8C4C1A5B-0D6E-11EF-9F2B-806E6F6E6963}");
    const char* target = "orvik_monitor::util::edid_util";
    EXPECT_TRUE(capture.contains(target, Level::Debug, "Registry key is not for EDID: DriverDesc"));
    // A value that cannot be parsed is logged and passed over; it does not end the search.
    EXPECT_TRUE(capture.contains_text("Failed to parse EDID: "));
    EXPECT_TRUE(capture.contains(target, Level::Trace, "Vendor IDs match"));

    const auto other = choose_edid(devices, "DEL");
    // A device without a usable container ID is still chosen. Its ID is just left empty.
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->edid, dell);
    EXPECT_EQ(other->container_id, "") << "its device has no container ID";
    EXPECT_FALSE(choose_edid(devices, "SAM").has_value());
    EXPECT_FALSE(choose_edid({}, "ZKR").has_value());
}

TEST(MonitorRegistry, OnlyAGuidPropertyOfSixteenBytesIsAContainerId) {
    PropertyAnswer guid;
    guid.ok = true;
    guid.type = 0x0D;
    // With the mixed byte order, 78 56 34 12 becomes 12345678, the next two pairs become 1234 and
    // 5678, and 01 to 08 follow as stored.
    guid.data = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56,
                 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(container_id_text(guid), "{12345678-1234-5678-0102-030405060708}");

    ScopedCapture capture;
    // Left at its defaults apart from the error, which counts as a failed query; the code is
    // logged in decimal.
    PropertyAnswer failed;
    failed.error = 1168;  // ERROR_NOT_FOUND, as Wine answers
    EXPECT_EQ(container_id_text(failed), std::nullopt);
    EXPECT_TRUE(capture.contains_text("Failed to query ContainerId: 1168"));

    // A copy of the valid answer with one thing changed, so the type alone causes the rejection.
    // The next copy keeps the type and has 15 bytes instead of 16.
    PropertyAnswer text = guid;
    text.type = 0x12;  // a string
    EXPECT_EQ(container_id_text(text), std::nullopt);
    PropertyAnswer short_guid = guid;
    short_guid.data.pop_back();
    EXPECT_EQ(container_id_text(short_guid), std::nullopt);
    // Checked once after both rejected answers, so it proves that at least one of them logged the
    // message.
    EXPECT_TRUE(capture.contains_text("Unexpected ContainerId format"));
}

}  // namespace
}  // namespace orvik_monitor::windows
