#include "orvik_monitor/monitor.hpp"

#include <fmt/format.h>
#include <edid/parse.hpp>
#include <orvik_logger/logger.hpp>

#include "orvik_monitor/backend.hpp"

namespace orvik_monitor {

namespace {

inline constexpr std::string_view kLogTarget = "orvik_monitor::monitor";
constexpr double kMmPerInch = 25.4;
constexpr std::uint32_t kReferenceDpi = 96;

std::string up_to_nul(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

std::uint32_t scale_down(std::int32_t length, std::uint32_t dpi) {
    if (length <= 0 || dpi == 0) return 0;
    // length / (dpi / 96), rounded toward zero.
    return static_cast<std::uint32_t>(static_cast<double>(length) * kReferenceDpi /
                                      static_cast<double>(dpi));
}

void warn_on_default_refresh(std::uint32_t refresh) {
    if (refresh == 0 || refresh == 1) {
        ORVIK_WARN(kLogTarget, "dmDisplayFrequency indicates hardware default refresh rate");
    }
}

}  // namespace

HostMonitor::HostMonitor(Parts parts)
    : p_(std::move(parts)), created_(clock().now()), control_(std::make_shared<ControlCell>()) {}

orvik_core::Clock& HostMonitor::clock() const {
    return p_.clock != nullptr ? *p_.clock : orvik_core::steady_clock();
}

std::string HostMonitor::device_name() const {
    const std::string& raw = p_.output.device_name;
    ORVIK_TRACE(kLogTarget, "name ({}): {}", raw.size(), raw);
    std::string trimmed = raw;
    while (!trimmed.empty() && trimmed.back() == '\0') trimmed.pop_back();
    ORVIK_TRACE(kLogTarget, "trimmed ({}): {}", trimmed.size(), trimmed);
    if (trimmed.empty()) return "Unknown display description";
    return trimmed;
}

std::string HostMonitor::product_name() const {
    if (p_.output.edid.empty()) return fmt::format("Monitor {}", index());
    const auto parsed = edid::parse(p_.output.edid);
    if (!parsed) {
        ORVIK_ERROR(kLogTarget, "Failed to parse EDID for product name: {}",
                    edid::to_string(parsed.error()));
        return fmt::format("Monitor {}", index());
    }
    if (!parsed->monitor_name) {
        ORVIK_DEBUG(kLogTarget, "Failed to fetch product_name from EDID: {}",
                    "no monitor name descriptor");
        return "Unknown";
    }
    std::string name = *parsed->monitor_name;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\n' || name.back() == '\r')) {
        name.pop_back();
    }
    return name;
}

std::string HostMonitor::adapter_name() const {
    const std::string name = up_to_nul(p_.output.adapter);
    ORVIK_TRACE(kLogTarget, "description: {}", name);
    if (name.empty()) return "Unknown adapter description.";
    return name;
}

ModeTriple HostMonitor::current_mode() const {
    if (!p_.output.current_mode) return {};
    const CurrentMode& mode = *p_.output.current_mode;
    warn_on_default_refresh(mode.refresh_hz);
    return {mode.width, mode.height, mode.refresh_hz};
}

std::optional<ModeTriple> HostMonitor::native_mode() const {
    if (p_.output.modes.empty()) return std::nullopt;
    const OutputMode& last = p_.output.modes.back();
    if (last.refresh_denominator == 0) return std::nullopt;
    return ModeTriple{last.width, last.height, last.refresh_numerator / last.refresh_denominator};
}

std::uint32_t HostMonitor::rotation() const {
    switch (p_.output.rotation) {
        case kRotation90:
            return 90;
        case kRotation180:
            return 180;
        case kRotation270:
            return 270;
        default:
            return 0;
    }
}

Size2 HostMonitor::physical_size() const {
    if (p_.output.edid.empty()) return {};
    const auto parsed = edid::parse(p_.output.edid);
    if (!parsed) {
        ORVIK_ERROR(kLogTarget, "Error fetching dimensions/timings: {}",
                    edid::to_string(parsed.error()));
        return {};
    }
    if (!parsed->has_preferred_timing()) {
        ORVIK_ERROR(kLogTarget, "Error fetching dimensions/timings: {}",
                    "no detailed timing descriptor");
        return {};
    }
    return {parsed->preferred_timing.width_mm, parsed->preferred_timing.height_mm};
}

Size2 HostMonitor::screen_dimensions() const {
    const ModeTriple mode = current_mode();
    return {mode.width, mode.height};
}

Size2 HostMonitor::logical_resolution() const {
    const Rect& r = p_.output.desktop_rect;
    const std::int32_t width = r.width();
    const std::int32_t height = r.height();
    const auto as_is = Size2{static_cast<std::uint32_t>(std::max(width, 0)),
                             static_cast<std::uint32_t>(std::max(height, 0))};
    const auto scaled = [&] {
        return Size2{scale_down(width, p_.output.dpi.effective.x),
                     scale_down(height, p_.output.dpi.effective.y)};
    };
    if (p_.dpi_awareness == kAwarenessUnaware) return as_is;
    if (p_.dpi_awareness == kAwarenessPerMonitor) return scaled();
    if (p_.dpi_awareness == kAwarenessSystem) return p_.more_than_one_output ? as_is : scaled();
    ORVIK_WARN(kLogTarget,
               "DPI awareness: unknown; That's unexpected...defaulting logical_resolution to "
               "screen_dimensions");
    return as_is;
}

Ratio2 HostMonitor::scale() const {
    const Size2 current = screen_dimensions();
    const Size2 logical = logical_resolution();
    return {static_cast<double>(current.width) / static_cast<double>(logical.width),
            static_cast<double>(current.height) / static_cast<double>(logical.height)};
}

namespace {

// Dots per inch: pixels over the image size in inches (the EDID gives millimetres). A size of 0
// gives a density that is not finite.
Ratio2 density(Size2 pixels, Size2 physical_mm) {
    return {static_cast<double>(pixels.width) / (physical_mm.width / kMmPerInch),
            static_cast<double>(pixels.height) / (physical_mm.height / kMmPerInch)};
}

}  // namespace

Ratio2 HostMonitor::logical_density() const {
    return density(logical_resolution(), physical_size());
}

std::optional<Ratio2> HostMonitor::physical_density() const {
    if (p_.output.modes.empty()) return std::nullopt;
    const OutputMode& last = p_.output.modes.back();
    return density(Size2{last.width, last.height}, physical_size());
}

orvik_core::Duration HostMonitor::age() const {
    return clock().now() - created_;
}

std::string HostMonitor::description() const {
    const Size2 logical = logical_resolution();
    return fmt::format("{}. {} [{}x{}] ({})", index(), product_name(), logical.width,
                       logical.height, adapter_name());
}

VendorInfo HostMonitor::vendor_info() const {
    const auto parsed = edid::parse(p_.output.edid);
    if (!parsed) {
        ORVIK_ERROR(kLogTarget, "Failure to parse EDID: {}, using default VendorInfo",
                    edid::to_string(parsed.error()));
        return VendorInfo{};
    }
    return parsed->vendor;
}

const std::shared_ptr<DdcChannel>& HostMonitor::control() const {
    static const std::shared_ptr<DdcChannel> kNone;
    if (control_ == nullptr) return kNone;  // moved from
    // Opening a channel touches the bus (an I2C device node on Linux); most monitors listed are
    // never spoken to, so it waits until someone asks.
    std::call_once(control_->opened, [this] {
        control_->channel = p_.control != nullptr   ? p_.control
                            : p_.backend != nullptr ? p_.backend->open_control(p_.output)
                                                    : nullptr;
    });
    return control_->channel;
}

bool HostMonitor::is_connected() const {
    return p_.backend != nullptr && p_.backend->is_connected(p_.output.handle);
}

}  // namespace orvik_monitor
