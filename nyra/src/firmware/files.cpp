/*
 * Finds firmware files on disk for one unit type and orders them by the version in their names.
 * The unit type picks a name prefix; each folder is listed for regular files with that prefix, and
 * the rest of the name is parsed as a version. File contents are never opened here. A folder that
 * fails is logged and passed over, so the combined search returns a list, perhaps an empty one,
 * rather than an error.
 */
#include "nyra/firmware/files.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "io_text.hpp"
#include "nyra/firmware/version.hpp"
#include "orvik_core/executable.hpp"
#include "orvik_core/kind_table.hpp"
#include "orvik_core/known_folders.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra::firmware {
namespace {

inline constexpr std::string_view kLogTarget = "nyra::firmware";
// Every firmware file name ends in ".fw"; only its length matters when the version is cut out.
constexpr std::size_t kEndingSize = 3;

struct PrefixRow {
    nyra::device::UnitType kind;
    std::string_view prefix;
};
// A unit type without a row here has no prefix, and search_folder then answers UnknownUnit before
// it touches the disk.
constexpr std::array kPrefixes{
    PrefixRow{nyra::device::UnitType::Usbc, "nyra-usbc-"},
    PrefixRow{nyra::device::UnitType::MiniDisplayPort, "nyra-mdp-"},
    PrefixRow{nyra::device::UnitType::Hdmi, "nyra-hdmi-"},
};

std::string debug(const nyra::device::FirmwareVersion& v) {
    return fmt::format(
        "FirmwareVersion {{ major: {}, minor: {}, revision: {}, build: {}, git_sha1: {} }}",
        v.major, v.minor, v.revision, v.build, v.git_sha1);
}

}  // namespace

std::string debug(const FirmwareFile& f) {
    return fmt::format("FirmwareFile {{ path: {:?}, version: {} }}", f.path.string(),
                       debug(f.version));
}

namespace {
using SK = SearchError::Kind;
constexpr std::array<orvik_core::KindText<SK>, 2> kSearchTexts{{
    {SK::UnknownUnit, "UnknownUnit", "No firmware found, unknown nyra unit"},
    {SK::ListingFailed, "ListingFailed", ""},  // the I/O error is the text
}};
static_assert(orvik_core::covers(kSearchTexts, SK::ListingFailed));
}  // namespace

// The ListingFailed row has an empty text, so this kind must be handled before the table lookup or
// the message would be blank.
std::string to_string(const SearchError& e) {
    if (e.kind == SK::ListingFailed) return detail::io_text(e.io);
    return std::string(orvik_core::row(kSearchTexts, e.kind).text);
}

std::string debug(const SearchError& e) {
    const auto& row = orvik_core::row(kSearchTexts, e.kind);
    if (e.kind == SK::ListingFailed)
        return fmt::format("{}({:?})", row.name, detail::io_text(e.io));
    return std::string(row.name);
}

std::optional<std::string_view> file_prefix(nyra::device::UnitType kind) {
    const auto row = std::ranges::find(kPrefixes, kind, &PrefixRow::kind);
    if (row == kPrefixes.end()) return std::nullopt;
    return row->prefix;
}

// Builds the folder paths without checking that they exist. An executable at /opt/app/bin/tool
// gives /opt/app/bin/resources/firmware. An empty input gives a relative path, which is resolved
// against the current working directory. The bench folder is not set here.
SearchFolders search_folders(const std::filesystem::path& executable,
                             const std::filesystem::path& local_app_data) {
    SearchFolders folders;
    folders.beside_exe = executable.empty() ? std::filesystem::path("resources/firmware")
                                            : executable.parent_path() / "resources" / "firmware";
    folders.local_data = local_app_data.empty() ? std::filesystem::path("Marovane/firmware")
                                                : local_app_data / "Marovane" / "firmware";
    return folders;
}

SearchFolders default_search_folders() {
    return search_folders(orvik_core::executable_path(),
                          orvik_core::known_folders().local_app_data);
}

// Lists one folder, without going into subfolders, and returns the matches in the order the
// directory yields them. A missing or unreadable folder is an error; a readable one with no match
// gives an empty list.
std::expected<std::vector<FirmwareFile>, SearchError> search_folder(
    nyra::device::UnitType kind, const std::filesystem::path& folder) {
    const auto prefix = file_prefix(kind);
    if (!prefix) return std::unexpected(SearchError{SearchError::Kind::UnknownUnit, {}});

    ORVIK_TRACE(kLogTarget, "Searching {}", folder.string());
    // The error_code overloads report a failed open or step through `ec` instead of throwing.
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(SearchError{SearchError::Kind::ListingFailed, ec});

    std::vector<FirmwareFile> found;
    // The step to the next entry sits at the end of the body, not in the loop header, because its
    // error has to be looked at.
    for (; it != std::filesystem::directory_iterator{};) {
        // This refers to the iterator's current entry, so it must not be used after the increment
        // below.
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().string();
        // If the file type cannot be read, is_regular_file returns false and the entry is skipped
        // like any other non-file.
        std::error_code type_ec;
        if (!name.starts_with(*prefix)) {
            ORVIK_DEBUG(kLogTarget, "Skipping {} fw file", path.string());
        } else if (!it->is_regular_file(type_ec)) {
            // A folder (or a device node) named like an image; symbolic links to files count.
            ORVIK_DEBUG(kLogTarget, "Skipping {}: not a regular file", path.string());
        } else if (name.size() > prefix->size() + kEndingSize) {
            // For "nyra-hdmi-1_2_3_45.fw" the name has 21 characters and the prefix 10, so 21 - 10
            // - 3 = 8 characters from position 10 give "1_2_3_45". The size test above keeps the
            // subtraction from wrapping below zero and leaves at least one character.
            const std::string_view version_text = std::string_view(name).substr(
                prefix->size(), name.size() - prefix->size() - kEndingSize);
            ORVIK_TRACE(kLogTarget, "VALID({}): {}", version_text, path.string());
            if (const auto v = parse_version_text(version_text)) {
                // The parser accepts no revision above 255, so the cast to eight bits loses
                // nothing. The last value is git_sha1, which the file name does not carry.
                found.push_back(FirmwareFile{
                    path,
                    {v->major, v->minor, static_cast<std::uint8_t>(v->revision), v->build, 0}});
            } else {
                ORVIK_WARN(kLogTarget, "Failed to parse version of fw file");
            }
        }
        it.increment(ec);
        if (ec) {
            // The listing cannot go on past an unreadable entry; keep what was found so far.
            ORVIK_ERROR(kLogTarget, "Error reading fw path: {}", detail::io_text(ec));
            break;
        }
    }
    return found;
}

// Collects the matches of all the given folders into one list. Errors end here as warnings, so a
// caller cannot tell a failed listing from a folder without matches. The same version found in two
// folders is listed twice.
std::vector<FirmwareFile> find_firmware_files(nyra::device::UnitType kind,
                                              const SearchFolders& folders) {
    std::vector<FirmwareFile> files;
    if (auto beside = search_folder(kind, folders.beside_exe)) {
        files = std::move(*beside);
    } else {
        ORVIK_WARN(kLogTarget, "Failed to find FW files alongside exe: {}",
                   to_string(beside.error()));
    }
    if (auto local = search_folder(kind, folders.local_data)) {
        files.insert(files.end(), local->begin(), local->end());
    } else {
        ORVIK_WARN(kLogTarget, "Failed to find FW files in local data dir: {}",
                   to_string(local.error()));
    }
    // An empty bench path means that there is no such folder to search, which is no cause for a
    // warning.
    if (!folders.bench.empty()) {
        if (auto bench = search_folder(kind, folders.bench)) {
            files.insert(files.end(), bench->begin(), bench->end());
        } else {
            ORVIK_WARN(kLogTarget, "Failed to find FW files of the emulated bench: {}",
                       to_string(bench.error()));
        }
    }
    // Sorting goes by the four version numbers; path and git_sha1 play no part.
    const auto numbers = [](const FirmwareFile& f) {
        return ImageVersion{f.version.major, f.version.minor, f.version.revision, f.version.build};
    };
    // Highest version first. The sort must be stable: among equal versions the order of insertion
    // decides, so a file beside the executable comes before one from local data, and that before
    // one from the bench.
    std::ranges::stable_sort(files, std::ranges::greater{}, numbers);
    return files;
}

std::vector<FirmwareFile> find_firmware_files(nyra::device::UnitType kind) {
    return find_firmware_files(kind, default_search_folders());
}

}  // namespace nyra::firmware
