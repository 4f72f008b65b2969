// The default DDC/CI channel opener of the Linux backends: raw /dev/i2c-N of the output's DRM
// connector.

#include <orvik_logger/logger.hpp>

#include "orvik_monitor/linux.hpp"

namespace orvik_monitor {

namespace {

inline constexpr std::string_view kLogTarget = "orvik_monitor::linux::ddc";

// The output's bus as "/dev/i2c-N": an output named after its connector (DRM sysfs) is looked up
// again, since the connector may have gained its AUX channel since the enumeration; an XRandR
// output carries the bus its connector was matched to by EDID.
std::expected<std::filesystem::path, DdcError> bus_of(const std::filesystem::path& drm_class_dir,
                                                      const OutputInfo& output) {
    auto found = find_ddc_bus(drm_class_dir, output.device_name);
    if (found || output.ddc_bus.empty()) return found;
    return std::filesystem::path(output.ddc_bus);
}

}  // namespace

DdcOpener make_i2c_ddc_opener(orvik_core::Clock& clock, std::filesystem::path drm_class_dir,
                              std::filesystem::path dev_dir, I2cDeviceOpener open_device) {
    return [&clock, drm_class_dir = std::move(drm_class_dir), dev_dir = std::move(dev_dir),
            open_device =
                std::move(open_device)](const OutputInfo& output) -> std::shared_ptr<DdcChannel> {
        const auto bus = bus_of(drm_class_dir, output);
        if (!bus) {
            ORVIK_DEBUG(kLogTarget, "No DDC/CI bus for {}: {}", output.device_name,
                        to_string(bus.error()));
            return nullptr;
        }
        // Buses are named the same under every device folder; tests point `dev_dir` elsewhere.
        const auto node = dev_dir / bus->filename();
        auto device = open_device(node);
        if (!device) {
            // Usual on a desktop: the i2c-dev module is not loaded or the user is not in the
            // i2c group. The monitor is still listed, without a channel.
            ORVIK_DEBUG(kLogTarget, "No DDC/CI channel for {}: {}", output.device_name,
                        to_string(device.error()));
            return nullptr;
        }
        ORVIK_DEBUG(kLogTarget, "DDC/CI channel of {} on {}", output.device_name, node.string());
        return std::make_shared<I2cDdcChannel>(std::move(*device), clock);
    };
}

}  // namespace orvik_monitor
