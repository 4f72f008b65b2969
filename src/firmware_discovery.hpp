#pragma once
// Firmware images shipped in resources/firmware: which one to use per unit kind, its version
// (read from the file name), and the copy into the firmware cache folder.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nyra_test_gui::firmware_discovery {

/// Four numbers (a, b, c, d); all zero means no image was found.
using FileVersion = std::array<std::uint8_t, 4>;

struct FirmwareVersions {
    FileVersion hdmi{};
    FileVersion mdp{};
    FileVersion usbc{};

    friend bool operator==(const FirmwareVersions&, const FirmwareVersions&) = default;
};

/// "FirmwareVersions { hdmi: (1, 4, 0, 12), mdp: (0, 0, 0, 0), usbc: (0, 0, 0, 0) }".
std::string debug(const FirmwareVersions& v);

/// Version from a file name such as "nyra-hdmi-1_4_0_12.fw": the text after the last "-",
/// cut at the first "."; split at "_" into at most four pieces; a missing piece counts as 3 and
/// a piece that is not a decimal 0..255 counts as 4.
FileVersion version_from_file_name(std::string_view file_name);

/// Regular files of `firmware_dir` (or symbolic links to them) matching "nyra-<kind>-*.fw", in
/// path order. A folder that cannot be listed gives what was found before the failure, with a
/// warning; it never throws.
std::vector<std::filesystem::path> matching_files(const std::filesystem::path& firmware_dir,
                                                  std::string_view kind);

/// For "hdmi", "mdp", "usbc" in that order: takes the first matching file, copies it over
/// "<cache_dir>/nyra-<kind>.fw" and records the version from its name. Logs each step.
FirmwareVersions discover(const std::filesystem::path& firmware_dir,
                          const std::filesystem::path& cache_dir);

}  // namespace nyra_test_gui::firmware_discovery
