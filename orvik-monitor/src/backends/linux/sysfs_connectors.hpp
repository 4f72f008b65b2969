#pragma once
// Reading DRM connectors from a sysfs class folder; shared by the sysfs backend and the XRandR
// backend (which finds an output's DDC bus through its connector).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvik_monitor/monitor.hpp"

namespace orvik_monitor::sysfs {

struct Connector {
    std::string name;  // "card0-HDMI-A-1"
    std::string card;  // "card0"
    bool connected = false;
    bool enabled = false;
    std::vector<std::uint8_t> edid;
    std::vector<OutputMode> modes;  // sorted, refresh unknown (0/1)
    std::string ddc_bus;            // "/dev/i2c-5" or empty
};

/// The connectors under `drm_class_dir`, sorted by name. Unreadable files read as empty.
std::vector<Connector> read_connectors(const std::filesystem::path& drm_class_dir);

/// The DDC bus of the connector whose EDID equals `edid`; empty when none matches.
std::string ddc_bus_for_edid(const std::filesystem::path& drm_class_dir,
                             const std::vector<std::uint8_t>& edid);

}  // namespace orvik_monitor::sysfs
