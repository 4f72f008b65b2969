#include "sysfs_connectors.hpp"

#include <algorithm>
#include <iterator>
#include <regex>
#include <sstream>
#include <system_error>

#include "orvik_core/file.hpp"

namespace orvik_monitor::sysfs {

namespace {

namespace fs = std::filesystem;

// The most a connector file may hold: an EDID of 256 blocks is 32 KiB, the others are a word
// or a list of modes.
constexpr std::uint64_t kMaxConnectorFileBytes = 64 * orvik_core::kKiB;

// A connector file that cannot be read reads as empty: the connector then counts as
// disconnected, disabled or without an EDID.
std::string read_text(const fs::path& file) {
    std::string text = orvik_core::read_whole_file(file, kMaxConnectorFileBytes).value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
    return orvik_core::read_whole_file_bytes(file, kMaxConnectorFileBytes)
        .value_or(std::vector<std::uint8_t>{});
}

// "1920x1080" per line; an "i" suffix marks an interlaced mode. The kernel lists the preferred
// mode first and repeats sizes for each refresh rate, which this file does not show.
std::vector<OutputMode> read_modes(const fs::path& file) {
    static const std::regex kMode(R"((\d+)x(\d+)i?)");
    std::vector<OutputMode> modes;
    std::istringstream in(read_text(file));
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, kMode)) continue;
        OutputMode mode;
        mode.width = static_cast<std::uint32_t>(std::stoul(m[1].str()));
        mode.height = static_cast<std::uint32_t>(std::stoul(m[2].str()));
        mode.refresh_numerator = 0;
        mode.refresh_denominator = 1;
        modes.push_back(mode);
    }
    std::ranges::sort(modes, [](const OutputMode& a, const OutputMode& b) {
        return std::pair{a.width, a.height} < std::pair{b.width, b.height};
    });
    const auto dup = std::ranges::unique(modes);
    modes.erase(dup.begin(), dup.end());
    return modes;
}

// The connector's i2c adapter: the "ddc" link of HDMI/DVI/VGA connectors, or an "i2c-N" child
// (DisplayPort AUX channels).
std::string find_ddc_bus(const fs::path& connector) {
    std::error_code ec;
    const fs::path ddc = connector / "ddc";
    if (fs::is_symlink(ddc, ec)) {
        const auto target = fs::read_symlink(ddc, ec);
        if (!ec && target.filename().string().starts_with("i2c-")) {
            return "/dev/" + target.filename().string();
        }
    }
    for (const auto& child : fs::directory_iterator(connector, ec)) {
        const std::string name = child.path().filename().string();
        if (name.starts_with("i2c-")) return "/dev/" + name;
    }
    return {};
}

}  // namespace

std::vector<Connector> read_connectors(const fs::path& drm_class_dir) {
    static const std::regex kConnector(R"((card\d+)-.+)");
    std::vector<Connector> connectors;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(drm_class_dir, ec)) {
        const std::string name = entry.path().filename().string();
        std::smatch m;
        if (!std::regex_match(name, m, kConnector)) continue;
        if (!fs::exists(entry.path() / "status", ec)) continue;
        Connector c;
        c.name = name;
        c.card = m[1].str();
        c.connected = read_text(entry.path() / "status") == "connected";
        c.enabled = read_text(entry.path() / "enabled") == "enabled";
        c.edid = read_bytes(entry.path() / "edid");
        c.modes = read_modes(entry.path() / "modes");
        c.ddc_bus = find_ddc_bus(entry.path());
        connectors.push_back(std::move(c));
    }
    std::ranges::sort(connectors, {}, &Connector::name);
    return connectors;
}

std::string ddc_bus_for_edid(const fs::path& drm_class_dir, const std::vector<std::uint8_t>& edid) {
    if (edid.empty()) return {};
    for (const Connector& c : read_connectors(drm_class_dir)) {
        if (c.edid == edid) return c.ddc_bus;
    }
    return {};
}

}  // namespace orvik_monitor::sysfs
