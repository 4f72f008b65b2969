/*
 * Turns device descriptions into text and decides which firmware version counts as the running
 * one. The label functions give wording for people and the enum debug functions give bare
 * enumerator names; the debug text of a whole DeviceInfo is put together from those, debug_version
 * and to_decimal. Versions can be read by a checked index or by the active image, where the unit
 * type decides the fallback.
 */
#include "nyra/device/info.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "orvik_core/panic.hpp"

namespace nyra::device {

std::string_view label(UnitType t) {
    switch (t) {
        case UnitType::Usbc:
            return "USB-C";
        case UnitType::MiniDisplayPort:
            return "mDP";
        case UnitType::Hdmi:
            return "HDMI";
        case UnitType::Unknown:
            break;
    }
    return "Unknown";
}

std::string_view label(ActiveImage a) {
    switch (a) {
        case ActiveImage::Bootloader:
            return "Bootloader";
        case ActiveImage::Image1:
            return "Image 1";
        case ActiveImage::Image2:
            return "Image 2";
        case ActiveImage::Invalid:
            break;
    }
    return "Invalid";
}

std::string_view debug(UnitType t) {
    switch (t) {
        case UnitType::Usbc:
            return "Usbc";
        case UnitType::MiniDisplayPort:
            return "MiniDisplayPort";
        case UnitType::Hdmi:
            return "Hdmi";
        case UnitType::Unknown:
            break;
    }
    return "Unknown";
}

std::string_view debug(ActiveImage a) {
    switch (a) {
        case ActiveImage::Bootloader:
            return "Bootloader";
        case ActiveImage::Image1:
            return "Image1";
        case ActiveImage::Image2:
            return "Image2";
        case ActiveImage::Invalid:
            break;
    }
    return "Invalid";
}

// The hash is printed in hex here but in decimal by debug_version, so a git_sha1 of 255 shows as
// ff in one and 255 in the other.
std::string to_string(const FirmwareVersion& v) {
    return fmt::format("{}.{}.{} ({}) {:x}", v.major, v.minor, v.revision, v.build, v.git_sha1);
}

// An index at or past fw_version.size() panics before the array is read. The reference points into
// this DeviceInfo and must not outlive it.
const FirmwareVersion& DeviceInfo::firmware_version(std::size_t index) const {
    if (index >= fw_version.size())
        orvik_core::panic(fmt::format("firmware version index {} out of range", index));
    return fw_version[index];
}

// A USB-C unit has a running version only while image 1 or 2 is active. Other unit types use slot
// 0 unless Image2 is active, so an Hdmi unit in Bootloader still yields fw_version[0].
std::optional<FirmwareVersion> running_firmware(const DeviceInfo& info) {
    if (info.unit_type == UnitType::Usbc) {
        switch (info.active_image) {
            case ActiveImage::Image1:
                return info.fw_version[0];
            case ActiveImage::Image2:
                return info.fw_version[1];
            case ActiveImage::Bootloader:
            case ActiveImage::Invalid:
                return std::nullopt;
        }
        return std::nullopt;
    }
    return info.fw_version[info.active_image == ActiveImage::Image2 ? 1 : 0];
}

// Digits come off the low end and are reversed afterwards: 407 is collected as 704. Zero returns
// early because the loop would leave an empty string.
std::string to_decimal(u128 v) {
    if (v == 0) return "0";
    std::string digits;
    while (v != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

namespace {
std::string debug_version(const FirmwareVersion& v) {
    return fmt::format(
        "FirmwareVersion {{ major: {}, minor: {}, revision: {}, build: {}, git_sha1: {} }}",
        v.major, v.minor, v.revision, v.build, v.git_sha1);
}
}  // namespace

std::string debug(const DeviceInfo& info) {
    return fmt::format(
        "DeviceInfo {{ unit_type: {}, active_image: {}, silicon_id: {}, bootloader_version: {}, "
        "fw_version: [{}, {}], nyra_id: {} }}",
        debug(info.unit_type), debug(info.active_image), info.silicon_id,
        debug_version(info.bootloader_version), debug_version(info.fw_version[0]),
        debug_version(info.fw_version[1]), to_decimal(info.nyra_id));
}

}  // namespace nyra::device
