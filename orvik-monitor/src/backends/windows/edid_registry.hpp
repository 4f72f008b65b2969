#pragma once
// The monitor device registry: the values SetupAPI's monitor devices keep under their hardware
// key (among them the EDIDs the monitors reported), their container IDs, and which EDID a
// monitor takes. Log target "orvik_monitor::util::edid_util".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvik_monitor::windows {

/// One value of a device's hardware registry key.
struct RegistryValue {
    std::string name;
    std::vector<std::uint8_t> data;
    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

/// What SetupDiGetDevicePropertyW answered for a device's container ID.
struct PropertyAnswer {
    bool ok = false;
    std::uint32_t error = 0;  // the last error when not ok
    std::uint32_t type = 0;   // DEVPROPTYPE
    std::vector<std::uint8_t> data;
};

/// One present device of the monitor device class, in set order.
struct MonitorDevice {
    /// Values of its hardware key in enumeration order; empty when the key cannot be opened.
    std::vector<RegistryValue> values;
    PropertyAnswer container_id;
};

/// Every present monitor device with its hardware key's values and its container ID.
std::vector<MonitorDevice> read_monitor_devices();

/// The EDID a monitor of vendor `vendor_id` takes: in device order, then value order, the first
/// value whose name contains "EDID", whose bytes decode as an EDID, and whose vendor ID equals
/// `vendor_id`; with the container ID of its device when that reads as a GUID. None without
/// such a value.
struct EdidChoice {
    std::vector<std::uint8_t> edid;
    std::string container_id;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", or empty
};
std::optional<EdidChoice> choose_edid(std::span<const MonitorDevice> devices,
                                      std::string_view vendor_id);

/// The GUID text of a container ID answer: a property of GUID type and 16 bytes
/// ("{8C4C1A5B-0D6E-11EF-9F2B-806E6F6E6963}"); none (logged) for any other answer.
std::optional<std::string> container_id_text(const PropertyAnswer& answer);

}  // namespace orvik_monitor::windows
