// Monitors from DRM sysfs, for a host without an X display.

#include <cmath>
#include <mutex>

#include <edid/parse.hpp>
#include <orvik_logger/logger.hpp>

#include "orvik_monitor/linux.hpp"
#include "sysfs_connectors.hpp"

namespace orvik_monitor {

namespace {

// Lists the connected DRM connectors found in sysfs as monitors, taking their size and DPI from
// the EDID. Each read scans sysfs again; the state kept between calls is the list of connector
// names, guarded by the mutex, which gives each name a lasting handle. is_connected resolves such
// a handle back to its name, while open_control hands the output to the supplied opener. Reading
// or applying a layout returns an error.
inline constexpr std::string_view kLogTarget = "orvik_monitor::linux::sysfs";
constexpr std::uint32_t kNoScalingDpi = 96;
constexpr double kMmPerInch = 25.4;

// Pixels per inch, rounded: 1920 pixels over 527 mm give 1920 * 25.4 / 527 = 92.5, so 93. An
// unknown size gives 0 and avoids the division by zero.
std::uint32_t dpi_of(std::uint32_t pixels, std::uint32_t mm) {
    if (pixels == 0 || mm == 0) return 0;
    return static_cast<std::uint32_t>(std::lround(pixels * kMmPerInch / mm));
}

class SysfsBackend final : public DisplayBackend {
  public:
    SysfsBackend(std::filesystem::path dir, DdcOpener open_ddc)
        : dir_(std::move(dir)), open_ddc_(std::move(open_ddc)) {}

    std::expected<HostOutputs, MonitorError> read_outputs() override {
        HostOutputs host;
        host.dpi_awareness = std::string(kAwarenessUnaware);
        std::lock_guard lock(mutex_);
        std::uint32_t index = 0;
        std::string card;
        std::uint32_t on_card = 0;
        for (sysfs::Connector& c : sysfs::read_connectors(dir_)) {
            // read_connectors sorts by name, which keeps a card's connectors together, so a
            // changed card name is enough to restart the per-card count.
            if (c.card != card) {
                card = c.card;
                on_card = 0;
            }
            // Taken before the connection check, so disconnected connectors get handles too. With
            // card0-DP-1 and card1-DP-1 connected and card0-HDMI-A-1 not, the handles are 1, 3 and
            // 2, the indexes 0 and 1, and both output indexes 0.
            const std::uint64_t handle = handle_of(c.name);
            if (!c.connected) {
                ORVIK_TRACE(kLogTarget, "Skipping {}: not connected", c.name);
                continue;
            }
            OutputInfo out;
            out.adapter = c.card;
            out.device_name = c.name;
            out.attached_to_desktop = c.enabled;
            out.handle = handle;
            out.modes = std::move(c.modes);
            out.index = index++;
            out.output_index = on_card++;
            out.edid = std::move(c.edid);
            out.ddc_bus = std::move(c.ddc_bus);
            if (auto parsed = edid::parse(out.edid)) {
                out.width_mm = parsed->preferred_timing.width_mm;
                out.height_mm = parsed->preferred_timing.height_mm;
                // Without a width in the preferred timing, both dimensions come from the EDID's
                // whole-centimetre image size: 53 cm becomes 530 mm.
                if (out.width_mm == 0) {
                    out.width_mm = parsed->image_width_cm * 10u;
                    out.height_mm = parsed->image_height_cm * 10u;
                }
                const auto& t = parsed->preferred_timing;
                out.dpi.raw = {dpi_of(t.h_active, out.width_mm), dpi_of(t.v_active, out.height_mm)};
            }
            out.dpi.angular = out.dpi.raw;
            out.dpi.effective = {kNoScalingDpi, kNoScalingDpi};
            out.dpi.default_dpi = out.dpi.effective;
            ORVIK_DEBUG(kLogTarget, "Found monitor: {},{}", out.adapter, out.device_name);
            host.outputs.push_back(std::move(out));
        }
        return host;
    }

    bool is_connected(std::uint64_t handle) override {
        std::lock_guard lock(mutex_);
        // Handles are positions in names_ plus one, so 0 and numbers not yet given out count as
        // disconnected.
        if (handle == 0 || handle > names_.size()) return false;
        const std::string& name = names_[handle - 1];
        for (const sysfs::Connector& c : sysfs::read_connectors(dir_)) {
            if (c.name == name) return c.connected;
        }
        return false;
    }

    std::shared_ptr<DdcChannel> open_control(const OutputInfo& output) override {
        if (!open_ddc_ || output.ddc_bus.empty()) return nullptr;
        return open_ddc_(output);
    }

    std::expected<std::vector<LayoutOutput>, std::string> read_layout() override {
        return std::unexpected("DRM sysfs has no display configuration");
    }

    std::expected<void, ConfigError> apply_layout(std::span<const Placement>,
                                                  std::uint32_t) override {
        return std::unexpected(ConfigError::not_supported());
    }

  private:
    // Handles stay the same for a connector name for the backend's lifetime.
    std::uint64_t handle_of(const std::string& name) {
        // The caller must hold mutex_. Names are appended and not removed, so an unplugged
        // connector finds its old handle when it returns.
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == name) return i + 1;
        }
        names_.push_back(name);
        return names_.size();
    }

    std::filesystem::path dir_;
    DdcOpener open_ddc_;
    std::mutex mutex_;
    std::vector<std::string> names_;
};

}  // namespace

std::shared_ptr<DisplayBackend> make_sysfs_backend(std::filesystem::path drm_class_dir,
                                                   DdcOpener open_ddc) {
    return std::make_shared<SysfsBackend>(std::move(drm_class_dir), std::move(open_ddc));
}

}  // namespace orvik_monitor
