#pragma once
// The emulated bench: a virtual host, the HID library of the emulated USB-C units and the
// emulated DDC units behind their monitors, built from a preset or a scenario.
//
// Presets: "usbc" (one USB-C unit, display output disabled), "hdmi" and "mdp" (one monitor,
// manufacturer "ZKR", named "Nyra Zero", with an emulated DDC unit of that kind on its channel).
//
// Scenario form (every member optional; unknown members are refused so typos do not pass):
// {
//   "host": { ...the virtual host's own scenario (sim_host.hpp)... },
//   "usbc": [{
//     "path": "/dev/hidraw-sim0", "vendor_id": 11914, "product_id": 3, "serial_number": "S1",
//     "active_image": "image1",              ("bootloader", "image1", "image2", "invalid")
//     "silicon_id": 1, "nyra_id": 2,
//     "bootloader_version": {"major": 1, "minor": 0, "revision": 0, "build": 3},
//     "firmware": [{"major": 1, "minor": 4, "revision": 0, "build": 12}, {...}],
//     "slots": ["0a0b", null, "", "ff"],     (hex payloads of slots 0..3, at most 61 bytes)
//     "monitor": "USB-C-1", "display_enabled": false, "edid_serial": 0,
//     "reset_ms": 2000, "display_ms": 500,
//     "faults": {"fail_exchange": 3, "message": "...", "never_return_after_reset": true,
//                "refuse_edid_page": 1}
//   }],
//   "ddc": [{
//     "kind": "hdmi", "monitor": "HDMI-1", "name": "Nyra Zero", "serial": 10000,
//     "product_id": 500, "active_image": "image1", "silicon_id": 1, "nyra_id": 2,
//     "bootloader_version": {...}, "firmware": [{...}, {...}], "slots": [...],
//     "reset_ms": 2000, "display_ms": 500,
//     "faults": {"drop_after_packet": 5, "corrupt_checksum": true, "probe_answer": 4660}
//   }]
// }
// Versions also take "git_sha1" on DDC units; USB-C versions carry major and minor up to 15
// and builds up to 65535.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvik_core/clock.hpp>
#include <orvik_monitor/sim_host.hpp>

#include "nyra_sim/ddc_unit.hpp"
#include "nyra_sim/usbc_unit.hpp"

namespace nyra::sim {

/// Name of the environment variable that selects the bench.
inline constexpr std::string_view kSimulatorVariable = "NYRA_SIMULATOR";

class Bench {
  public:
    /// "usbc", "hdmi" or "mdp"; any other name is an error naming it. `clock` must outlive the
    /// bench.
    static std::expected<Bench, std::string> preset(
        std::string_view name, orvik_core::Clock& clock = orvik_core::steady_clock());
    /// A bench from a scenario (form above); the error names the member at fault.
    static std::expected<Bench, std::string> from_scenario(
        std::string_view json_text, orvik_core::Clock& clock = orvik_core::steady_clock());
    /// The bench the value of NYRA_SIMULATOR selects: a preset name or the path of a scenario
    /// file. None when the value is null or empty (use the real host).
    static std::expected<std::optional<Bench>, std::string> from_environment(
        const char* value, orvik_core::Clock& clock = orvik_core::steady_clock());

    const std::shared_ptr<orvik_monitor::sim::SimHost>& host() const { return host_; }
    const std::shared_ptr<SimHidApi>& hid() const { return hid_; }
    const std::vector<std::shared_ptr<UsbcUnit>>& usbc_units() const { return hid_->units(); }
    const std::vector<std::shared_ptr<DdcUnit>>& ddc_units() const { return ddc_units_; }

    /// Raises the host's changes (monitors plugged in and out, EDIDs replaced, layouts applied)
    /// on `listener`, which must outlive the bench's changes.
    void announce_to(orvik_monitor::DisplayEventListener& listener);
    /// Brings back, on the calling thread, every monitor whose absence has passed on the clock.
    /// The bench also does so on its own thread; tests call this to know it is done.
    void settle();

  private:
    Bench();
    std::shared_ptr<orvik_monitor::sim::SimHost> host_;
    std::shared_ptr<SimHidApi> hid_;
    std::vector<std::shared_ptr<DdcUnit>> ddc_units_;
    std::shared_ptr<ReturnTimer> timer_;
};

}  // namespace nyra::sim
