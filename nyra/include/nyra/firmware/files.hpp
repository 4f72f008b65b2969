#pragma once
// Finding the firmware files for a kind of unit. Files are named "<prefix><version text>.fw"
// ("nyra-hdmi-1_4_2_187.fw") and looked for in two folders: resources/firmware beside the
// executable, then Marovane/firmware in the user's local application data.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "nyra/device/info.hpp"

namespace nyra::firmware {

/// A found file: its full path and the version its name carries (git_sha1 0).
struct FirmwareFile {
    std::filesystem::path path;
    nyra::device::FirmwareVersion version;

    friend bool operator==(const FirmwareFile&, const FirmwareFile&) = default;
};

/// FirmwareFile { path: "resources/firmware/nyra-hdmi-1_4_2_187.fw", version: FirmwareVersion {
/// major: 1, minor: 4, revision: 2, build: 187, git_sha1: 0 } }.
std::string debug(const FirmwareFile& f);

/// Why one folder could not be searched.
struct SearchError {
    enum class Kind { UnknownUnit, ListingFailed };
    Kind kind = Kind::UnknownUnit;
    std::error_code io;  // ListingFailed only

    friend bool operator==(const SearchError&, const SearchError&) = default;
};
/// "No firmware found, unknown nyra unit", or the listing's I/O error as
/// "No such file or directory (os error 2)".
std::string to_string(const SearchError& e);
/// UnknownUnit, ListingFailed(<I/O error>).
std::string debug(const SearchError& e);

/// File-name prefix of a unit kind: "nyra-usbc-", "nyra-mdp-", "nyra-hdmi-"; none for Unknown.
std::optional<std::string_view> file_prefix(nyra::device::UnitType kind);

struct SearchFolders {
    std::filesystem::path beside_exe;  // searched first
    std::filesystem::path local_data;  // searched second
    /// The emulated bench's own images, searched last; empty on the real host.
    std::filesystem::path bench{};
};

/// The two folders for an executable path and a local application-data folder. An empty input
/// means it could not be found; the folder is then the relative path "resources/firmware"
/// or "Marovane/firmware".
SearchFolders search_folders(const std::filesystem::path& executable,
                             const std::filesystem::path& local_app_data);

/// search_folders() for this process (its executable and the user's known folders).
SearchFolders default_search_folders();

/// Regular files of `kind` in one folder (symbolic links to regular files count), in listing
/// order. Fails for an unknown unit kind or when the folder cannot be listed; entries that
/// cannot be read, names without the prefix, entries that are not regular files (a folder named
/// like an image) and names whose version text cannot be parsed are logged and skipped.
std::expected<std::vector<FirmwareFile>, SearchError> search_folder(
    nyra::device::UnitType kind, const std::filesystem::path& folder);

/// Files of `kind` from the folders (the bench's too when it is named), newest version first;
/// equal versions keep their order (the executable's folder first). Never fails: a folder that
/// cannot be searched is logged as a warning and contributes nothing.
std::vector<FirmwareFile> find_firmware_files(nyra::device::UnitType kind,
                                              const SearchFolders& folders);
/// As above, with default_search_folders().
std::vector<FirmwareFile> find_firmware_files(nyra::device::UnitType kind);

}  // namespace nyra::firmware
