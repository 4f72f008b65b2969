#pragma once
// The scenario reader: one strict reader for a whole bench, the virtual host included. Every
// member is optional unless said otherwise; a member the form below does not name, anywhere, is
// refused, as is a value of the wrong type or out of range, and the error names the member's
// path (`scenario.host.monitors[0].nmae`). Shipped scenarios are in nyra-sim/scenarios/.
//
// {
//   "host": {
//     "dpi_awareness": "per_monitor",
//     "monitors": [{
//       "name": "SIM-1",                                   (required)
//       "adapter": "Virtual display adapter",
//       "edid": {"vendor": "ZKR", "product_id": 500, "serial": 10000, "week": 0, "year": 2020,
//                "name": "Screen A", "width": 1024, "height": 768, "width_mm": 400,
//                "height_mm": 300, "refresh": 60},       (or "edid_hex": "00ffffff...", not both)
//       "modes": [[1024, 768, 60], [800, 600]],            (refresh 60 when left out)
//       "position": [0, 0], "size": [1024, 768], "refresh": 60, "rotation": 1,
//       "active": true, "connected": true, "size_mm": [400, 300],
//       "dpi": {"effective": [96, 96], "angular": [96, 96], "raw": [65, 65], "default": [96, 96]}
//     }],
//     "faults": {"layout_unreadable": "text", "apply_error": 1610}
//   },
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
//                "refuse_edid_page": 1, "never_return_after_display_change": true,
//                "return_in_bootloader": true, "update_not_taken": true, "open_failures": 2,
//                "refuse_flash_mode": true,
//                "short_identity": 10, "short_slot_read": 4, "partial_send": 60,
//                "corrupt_slot": 0, "slot_read_size": [2, 60], "monitor_mode": [800, 600],
//                "no_monitor": true}
//   }],
//   "ddc": [{
//     "kind": "hdmi", "monitor": "HDMI-1", "name": "Nyra Zero", "serial": 10000,
//     "product_id": 500, "active_image": "image1", "silicon_id": 1, "nyra_id": 2,
//     "bootloader_version": {...}, "firmware": [{...}, {...}], "slots": [...],
//     "reset_ms": 2000, "display_ms": 500,
//     "faults": {"drop_after_packet": 5, "corrupt_checksum": true, "probe_answer": 4660,
//                "fail_once": [{"op": "read", "code": 232, "packet": "length"},
//                              {"op": "write", "code": 233}],   (packet: any, length, data,
//                                                                 final; any when left out)
//                "length_word": 512, "identity_size": 55, "corrupt_slot": 2,
//                "slot_read_size": [2, 62],
//                "monitor_mode": [800, 600], "never_return_after_display_change": true,
//                "never_return_after_reset": true,
//                "return_in_bootloader": true}
//   }],
//   "hid": {"enumeration_failures": 1},
//   "services": {"refused_receipts": ["receipt-0002"]},
//   "state_file": "/tmp/bench-state.json",
//   "clock": "virtual"                       ("virtual" or "real"; real when left out)
// }
// The faults are described in ddc_unit.hpp and usbc_unit.hpp; all of them can be set at once.
// "services" tells the bench's own validation service what to refuse (bench_services.hpp): it
// accepts the receipts the scenario's units carry in their receipt slot and refuses these.
// "state_file" keeps the units' state across processes (state.hpp). "clock": "virtual" runs the
// bench's waits on virtual time in a live process (bench_clock.hpp).
//
// A host monitor's "dpi" needs "effective"; the others default to it. "size" defaults to the
// largest mode, "modes" to the EDID's timing (or the size), "size_mm" to the EDID's image size.
// Versions also take "git_sha1" on DDC units; USB-C versions carry major and minor up to 15
// and builds up to 65535. Unit paths and monitor names (host monitors included) are unique.
// USB-C unit N (from 0) defaults to path /dev/hidraw-simN and monitor USB-C-(N+1); DDC unit N
// to kind hdmi and monitor HDMI-(N+1) (DP-(N+1) for mdp).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvik_monitor/sim_host.hpp>

#include "nyra_sim/bench_clock.hpp"
#include "nyra_sim/ddc_unit.hpp"
#include "nyra_sim/usbc_unit.hpp"

namespace nyra::sim {

/// The most a scenario file may hold: a bench of units and monitors takes a few kilobytes.
inline constexpr std::uint64_t kMaxScenarioFileBytes = 1024 * 1024;

enum class ScenarioErrorKind : std::uint8_t {
    NotJson,
    UnknownMember,
    WrongType,
    OutOfRange,
    InvalidValue,
    MissingMember,
    UsedTwice,
    UnknownPreset,
    UnreadableFile,
};
std::string_view to_string(ScenarioErrorKind kind);
std::string_view debug(ScenarioErrorKind kind);

/// Why a bench cannot be built from a scenario, a preset name or a file.
struct ScenarioError {
    ScenarioErrorKind kind = ScenarioErrorKind::NotJson;
    /// The path of the member at fault ("scenario.usbc[0].slots[1]"), or the preset name.
    std::string where;
    /// What was expected or found, when there is more to say than the kind.
    std::string detail;
    /// Where the scenario came from: a file, or "NYRA_SIMULATOR=value"; empty for text.
    std::string source;

    friend bool operator==(const ScenarioError&, const ScenarioError&) = default;
};
/// "source: where: kind (detail)", the parts that are empty left out.
std::string to_string(const ScenarioError& e);
std::string debug(const ScenarioError& e);

/// The virtual host's part of a scenario.
struct HostScenario {
    std::optional<std::string> dpi_awareness;
    std::vector<orvik_monitor::sim::SimMonitor> monitors;
    /// Every read of the display configuration fails with this text (none when empty).
    std::string layout_failure;
    /// Every apply of a display configuration fails with this error code.
    std::optional<std::int32_t> apply_failure;
};

/// What the bench's own services are told by a scenario.
struct ServicesScenario {
    /// Receipts the bench's validation service refuses, as the maker's service refuses a unit
    /// it does not take for genuine.
    std::vector<std::string> refused_receipts;
};

/// A scenario read and checked; the bench is built from it.
struct Scenario {
    HostScenario host;
    std::vector<UsbcUnitConfig> usbc;
    std::vector<DdcUnitConfig> ddc;
    /// The HID library's next this many enumerations fail.
    std::size_t hid_enumeration_failures = 0;
    ServicesScenario services;
    /// Where the units' state is kept between processes (empty: nowhere).
    std::string state_file;
    /// The clock the bench's waits run on.
    ClockMode clock = ClockMode::Real;
};

/// Reads the scenario (form above).
std::expected<Scenario, ScenarioError> read_scenario(std::string_view json_text);

}  // namespace nyra::sim
