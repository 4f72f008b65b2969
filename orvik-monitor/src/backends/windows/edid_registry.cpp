// SetupAPI's monitor devices and the EDIDs of their hardware keys.

#include "edid_registry.hpp"

#include <windows.h>

// The device class and property key GUIDs are defined in this file (initguid.h before them).
#include <initguid.h>

#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <edid/parse.hpp>
#include <orvik_logger/logger.hpp>

namespace orvik_monitor::windows {

namespace {

inline constexpr std::string_view kLogTarget = "orvik_monitor::util::edid_util";

// Reads all values of an open key, with sizes taken from the key itself. A key that cannot be
// queried gives an empty list, the same as one without values; the caller keeps ownership of the
// key.
std::vector<RegistryValue> key_values(HKEY key) {
    DWORD count = 0, longest_name = 0, longest_data = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                         &longest_name, &longest_data, nullptr, nullptr) != ERROR_SUCCESS) {
        return {};
    }
    std::vector<RegistryValue> values;
    // The reported longest name does not count the terminating NUL, but RegEnumValueA needs room
    // for it. The data length is in bytes and needs no such addition.
    std::vector<char> name(longest_name + 1);
    std::vector<std::uint8_t> data(longest_data);
    for (DWORD i = 0; i < count; ++i) {
        // Both lengths are in-out: the call replaces the buffer size with the size it wrote. They
        // must be set again each round, or a short value would shrink the room offered to the next
        // one.
        DWORD name_length = static_cast<DWORD>(name.size());
        DWORD data_length = static_cast<DWORD>(data.size());
        const LONG read = RegEnumValueA(key, i, name.data(), &name_length, nullptr, nullptr,
                                        data.empty() ? nullptr : data.data(), &data_length);
        if (read == ERROR_NO_MORE_ITEMS) break;
        // One unreadable value is passed over, and the index still moves on to the next.
        if (read != ERROR_SUCCESS) continue;
        values.push_back(
            RegistryValue{std::string(name.data(), name_length),
                          std::vector<std::uint8_t>(data.begin(), data.begin() + data_length)});
    }
    return values;
}

// Returns the raw property with its type, or the system's error, and leaves judging the format to
// container_id_text. That split lets the text conversion work on answers that did not come from
// this call.
PropertyAnswer container_id(HDEVINFO set, SP_DEVINFO_DATA& info) {
    PropertyAnswer answer;
    DEVPROPTYPE type = 0;
    std::uint8_t buffer[64] = {};
    DWORD size = 0;
    answer.ok = SetupDiGetDevicePropertyW(set, &info, &DEVPKEY_Device_ContainerId, &type, buffer,
                                          sizeof(buffer), &size, 0) != FALSE;
    if (!answer.ok) {
        // Read straight after the failed call, before anything else can change the last error.
        answer.error = GetLastError();
        return answer;
    }
    answer.type = type;
    answer.data.assign(buffer, buffer + std::min<DWORD>(size, sizeof(buffer)));
    return answer;
}

// Builds the number byte by byte, so the result depends neither on the host's byte order nor on
// alignment. The span must hold at least four bytes: 78 56 34 12 gives 0x12345678.
std::uint32_t le32(std::span<const std::uint8_t> b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}
std::uint16_t le16(std::span<const std::uint8_t> b) {
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

}  // namespace

std::vector<MonitorDevice> read_monitor_devices() {
    std::vector<MonitorDevice> devices;
    // DIGCF_PRESENT limits the set to devices that are present now; monitors remembered from
    // earlier connections are not listed.
    HDEVINFO set = SetupDiGetClassDevsExA(&GUID_DEVCLASS_MONITOR, nullptr, nullptr, DIGCF_PRESENT,
                                          nullptr, nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        ORVIK_WARN(kLogTarget, "Cannot list the monitor devices: {}", GetLastError());
        return devices;
    }
    SP_DEVINFO_DATA info{};
    // SetupAPI checks this size and rejects the structure if it is not set.
    info.cbSize = sizeof(info);
    // The enumeration call returns false past the last device, which ends the loop.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        MonitorDevice device;
        HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        // This call reports failure as INVALID_HANDLE_VALUE, not as null. The device is still
        // added below, with no values, so choose_edid finds nothing to test in it.
        if (key != INVALID_HANDLE_VALUE) {
            device.values = key_values(key);
            RegCloseKey(key);
        } else {
            ORVIK_DEBUG(kLogTarget, "Cannot open the hardware key of monitor device {}: {}", i,
                        GetLastError());
        }
        device.container_id = container_id(set, info);
        devices.push_back(std::move(device));
    }
    // The info entries refer to this set, so it is destroyed only after the last key and property
    // have been read. The returned devices hold copies and do not depend on it.
    SetupDiDestroyDeviceInfoList(set);
    return devices;
}

std::optional<std::string> container_id_text(const PropertyAnswer& answer) {
    if (!answer.ok) {
        ORVIK_DEBUG(kLogTarget, "Failed to query ContainerId: {}", answer.error);
        return std::nullopt;
    }
    constexpr std::size_t kGuidSize = 16;
    // The size test also guards the fixed offsets below, which read bytes 0 to 15.
    if (answer.type != DEVPROP_TYPE_GUID || answer.data.size() != kGuidSize) {
        ORVIK_DEBUG(kLogTarget, "Unexpected ContainerId format");
        return std::nullopt;
    }
    // A GUID in memory: a 32-bit, two 16-bit little-endian numbers, then eight bytes in order.
    const std::span<const std::uint8_t> g(answer.data);
    // Only the first three groups are byte-swapped. The bytes 00 01 02 up to 0F give
    // {03020100-0504-0706-0809-0A0B0C0D0E0F}.
    return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                       le32(g.subspan(0, 4)), le16(g.subspan(4, 2)), le16(g.subspan(6, 2)), g[8],
                       g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

// Goes through devices and their values in the given order and returns the first EDID that parses
// and carries the vendor ID; later matches are not looked at. The comparison is exact, so upper
// and lower case differ.
std::optional<EdidChoice> choose_edid(std::span<const MonitorDevice> devices,
                                      std::string_view vendor_id) {
    for (const MonitorDevice& device : devices) {
        for (const RegistryValue& value : device.values) {
            // Matches the letters anywhere in the name and in upper case only, so a longer name
            // that contains them is tried as well.
            if (value.name.find("EDID") == std::string::npos) {
                ORVIK_DEBUG(kLogTarget, "Registry key is not for EDID: {}", value.name);
                continue;
            }
            ORVIK_TRACE(kLogTarget, "edid bytes: {}",
                        fmt::format("{:02x}", fmt::join(value.data, "")));
            const auto parsed = edid::parse(value.data);
            if (!parsed) {
                ORVIK_ERROR(kLogTarget, "Failed to parse EDID: {}",
                            edid::to_string(parsed.error()));
                // A block that does not parse is logged and the search continues, so one damaged
                // value does not hide a good one further on.
                continue;
            }
            if (parsed->vendor.vendor_id != vendor_id) continue;
            ORVIK_TRACE(kLogTarget, "Vendor IDs match");
            ORVIK_TRACE(kLogTarget, "Product name: {}", parsed->monitor_name.value_or("Unknown"));
            ORVIK_TRACE(kLogTarget, "Vendor ID: {}", parsed->vendor.vendor_id);
            ORVIK_TRACE(kLogTarget, "Product ID: {:#x}", parsed->vendor.product_id);
            // The EDID bytes are copied, so the choice outlives the device list. A container ID
            // that is missing or malformed becomes empty text and does not discard the match.
            return EdidChoice{value.data, container_id_text(device.container_id).value_or("")};
        }
    }
    return std::nullopt;
}

}  // namespace orvik_monitor::windows
