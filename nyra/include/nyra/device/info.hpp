#pragma once
// Identity of a Nyra unit: its kind, the image it runs and the versions it holds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nyra::device {

/// Kind of unit; values are decoded from device data.
enum class UnitType : std::uint8_t { Unknown = 0, Usbc = 1, MiniDisplayPort = 2, Hdmi = 3 };

/// Image the unit runs; values are ours, see the decoders for the device bytes.
enum class ActiveImage : std::uint8_t { Invalid = 0, Bootloader = 1, Image1 = 2, Image2 = 3 };

/// Display labels: "Unknown", "USB-C", "mDP", "HDMI".
std::string_view label(UnitType t);
/// Display labels: "Invalid", "Bootloader", "Image 1", "Image 2".
std::string_view label(ActiveImage a);
/// Debug forms: the variant names.
std::string_view debug(UnitType t);
std::string_view debug(ActiveImage a);

struct FirmwareVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t revision = 0;
    std::uint32_t build = 0;
    std::uint32_t git_sha1 = 0;

    friend bool operator==(const FirmwareVersion&, const FirmwareVersion&) = default;
};

/// "1.4.2 (187) 1a2b".
std::string to_string(const FirmwareVersion& v);

/// Unsigned 128-bit unit identifier.
__extension__ typedef unsigned __int128 u128;  // __extension__: -Wpedantic accepts it

struct DeviceInfo {
    UnitType unit_type = UnitType::Unknown;
    ActiveImage active_image = ActiveImage::Invalid;
    std::uint32_t silicon_id = 0;
    FirmwareVersion bootloader_version;
    std::array<FirmwareVersion, 2> fw_version{};
    u128 nyra_id = 0;

    /// fw_version[index] for index 0 or 1; any other index is a programming error (panics).
    const FirmwareVersion& firmware_version(std::size_t index) const;

    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

/// The version of the image the unit runs. A USB-C unit names its running image exactly: image 1
/// or 2, or none while it runs its boot loader or an image it cannot name. The other units
/// report image 2's version when running image 2 and image 1's otherwise.
std::optional<FirmwareVersion> running_firmware(const DeviceInfo& info);

/// Debug form: "DeviceInfo { unit_type: Hdmi, active_image: Image1, ... }".
std::string debug(const DeviceInfo& info);
/// Decimal text of a 128-bit value.
std::string to_decimal(u128 v);

/// What a unit's LED does; the value is the byte sent to the unit.
enum class LedMode : std::uint8_t { On = 0, Flash = 1, Off = 2 };
/// What a unit does with its display output; the value is the byte sent to the unit.
enum class DisplayMode : std::uint8_t { Disable = 0, Enable = 1, Reattach = 2 };

/// Debug forms: the variant names ("On", "Flash", "Off"; "Disable", "Enable", "Reattach").
constexpr std::string_view debug(LedMode m) {
    switch (m) {
        case LedMode::On:
            return "On";
        case LedMode::Flash:
            return "Flash";
        case LedMode::Off:
            return "Off";
    }
    return "Unknown";
}
constexpr std::string_view debug(DisplayMode m) {
    switch (m) {
        case DisplayMode::Disable:
            return "Disable";
        case DisplayMode::Enable:
            return "Enable";
        case DisplayMode::Reattach:
            return "Reattach";
    }
    return "Unknown";
}

}  // namespace nyra::device
