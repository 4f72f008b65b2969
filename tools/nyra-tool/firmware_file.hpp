#pragma once
// What a file given to `firmware inspect` or `firmware update` is, and whether a unit can take
// it. A DDC unit takes a firmware file (a container, or a plain file of three images); a USB-C
// unit takes a flash image, a copy of its whole flash (exactly 131072 bytes). Every refusal is a
// message that names the file and says why, written before anything is sent to the unit.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nyra/device/info.hpp>
#include <nyra/firmware/firmware.hpp>

namespace nyra_tool {

/// What a file holds, as far as the tool can tell without a unit.
struct ExaminedFirmware {
    std::uint64_t size = 0;
    /// The file opens as a DDC firmware file.
    std::optional<nyra::firmware::Firmware> ddc;
    /// Otherwise, why each form was refused: "container: InvalidFileMagic, plain: ...".
    std::string not_ddc;
    /// The whole file, when it has the size of a USB-C unit's flash.
    std::vector<std::uint8_t> usbc_image;
};

/// Reads `file` (at most a container's largest size) and tells what it is. A file that cannot be
/// read (missing, a folder, a pipe or a device, too large) is "cannot read FILE: REASON".
std::expected<ExaminedFirmware, std::string> examine_firmware_file(
    const std::filesystem::path& file);

/// The kinds of unit, as far as their firmware goes.
enum class FirmwareTarget { Usbc, Ddc };

/// Whether a unit of `target` can take `file`, told from the file alone (no unit is touched): an
/// empty file, a DDC firmware file given to a USB-C unit, a flash image of the wrong size, a
/// USB-C flash image given to a DDC unit, a file of neither kind are refused with the reason. A
/// USB-C flash image of the right size is not read; a file of another size is read only when it
/// could be a DDC firmware file, to say so. For a DDC unit the firmware file comes back opened.
std::expected<std::optional<nyra::firmware::Firmware>, std::string> firmware_for(
    const std::filesystem::path& file, FirmwareTarget target);

/// What the opened unit's state refuses before the update starts: a unit that runs neither
/// image (its boot loader, or an image it reports as invalid), and a DDC firmware file whose
/// parts end before the last page of the image the update writes. `unit` names the unit.
std::optional<std::string> update_refusal(const std::filesystem::path& file,
                                          const std::optional<nyra::firmware::Firmware>& ddc,
                                          const nyra::device::DeviceInfo& info,
                                          const std::string& unit);

}  // namespace nyra_tool
