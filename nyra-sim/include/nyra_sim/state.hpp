#pragma once
// The emulated units' state between processes: a bench given a state file (the scenario's
// "state_file", or NYRA_SIM_STATE through Bench::from_environment) loads it when it starts, if
// it exists, and writes it again after every change a unit makes, so consecutive commands act on
// the same units. The file is replaced whole (written beside it, then renamed over it), so a
// reader never sees half of it.
//
// Form (JSON; units are named by their HID path and their monitor; entries for units the bench
// does not have are left alone, units the file does not name start as the scenario says):
// {
//   "usbc": {"/dev/hidraw-sim0": {
//     "active_image": "image2", "firmware": [{"major": 1, "minor": 4, "revision": 0,
//     "build": 12, "git_sha1": 0}, {...}], "slots": ["0a0b", "", "", ""], "led": "on",
//     "display_enabled": true, "edid": "00ffffff...", "flash": {"1022": "0c00..."},
//     "meta_written": 1022}},                           (led, meta_written: null when none)
//   "ddc": {"HDMI-1": {
//     "active_image": "image1", "firmware": [...], "slots": [...], "name": "Nyra Display",
//     "serial": 100000, "product_id": 1300, "screen": [1280, 960, 400, 300, 60],
//     "flash": {"600": "4142..."}, "update_complete": false}}
//                                 (update_complete: the image not running was wholly rewritten)
// }
// A file that cannot be read as this form is a ScenarioError whose source is the file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nyra_sim/ddc_unit.hpp"
#include "nyra_sim/scenario.hpp"
#include "nyra_sim/usbc_unit.hpp"

namespace nyra::sim {

/// Name of the environment variable that names a state file.
inline constexpr std::string_view kStateVariable = "NYRA_SIM_STATE";
/// The most a state file may hold: a unit whose every flash row was written takes some 300 KiB,
/// so this leaves room for dozens of units.
inline constexpr std::uint64_t kMaxStateFileBytes = 16 * 1024 * 1024;

/// The units' state as the text of a state file.
std::string state_text(const std::vector<std::shared_ptr<UsbcUnit>>& usbc,
                       const std::vector<std::shared_ptr<DdcUnit>>& ddc);

/// Puts back the state `text` holds for these units; nothing changes when it fails.
std::expected<void, ScenarioError> restore_state(std::string_view text,
                                                 const std::vector<std::shared_ptr<UsbcUnit>>& usbc,
                                                 const std::vector<std::shared_ptr<DdcUnit>>& ddc);

/// Replaces `file` with `text`: a temporary file beside it, under a name no other write uses
/// (in this process or another), renamed over it. Errors name the file and give the system's
/// reason ("cannot replace /x/state.json: Is a directory").
std::expected<void, std::string> write_state_file(const std::filesystem::path& file,
                                                  std::string_view text);

}  // namespace nyra::sim
