#include "nyra/firmware/files.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "io_text.hpp"
#include "nyra/firmware/version.hpp"
#include "orvik_core/executable.hpp"
#include "orvik_core/known_folders.hpp"
#include "orvik_logger/logger.hpp"

namespace nyra::firmware {
namespace {

constexpr const char* kTarget = "nyra::firmware";
// Every firmware file name ends in ".fw"; only its length matters when the version is cut out.
constexpr std::size_t kEndingSize = 3;

struct PrefixRow {
    nyra::device::UnitType kind;
    std::string_view prefix;
};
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

std::string to_string(const SearchError& e) {
    if (e.kind == SearchError::Kind::UnknownUnit) return "No firmware found, unknown nyra unit";
    return detail::io_text(e.io);
}

std::string debug(const SearchError& e) {
    if (e.kind == SearchError::Kind::UnknownUnit) return "UnknownUnit";
    return fmt::format("ListingFailed({:?})", detail::io_text(e.io));
}

std::optional<std::string_view> file_prefix(nyra::device::UnitType kind) {
    const auto row = std::ranges::find(kPrefixes, kind, &PrefixRow::kind);
    if (row == kPrefixes.end()) return std::nullopt;
    return row->prefix;
}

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

std::expected<std::vector<FirmwareFile>, SearchError> search_folder(
    nyra::device::UnitType kind, const std::filesystem::path& folder) {
    const auto prefix = file_prefix(kind);
    if (!prefix) return std::unexpected(SearchError{SearchError::Kind::UnknownUnit, {}});

    ORVIK_TRACE(kTarget, "Searching {}", folder.string());
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(SearchError{SearchError::Kind::ListingFailed, ec});

    std::vector<FirmwareFile> found;
    for (; it != std::filesystem::directory_iterator{};) {
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().string();
        if (!name.starts_with(*prefix)) {
            ORVIK_DEBUG(kTarget, "Skipping {} fw file", path.string());
        } else if (name.size() > prefix->size() + kEndingSize) {
            const std::string_view version_text = std::string_view(name).substr(
                prefix->size(), name.size() - prefix->size() - kEndingSize);
            ORVIK_TRACE(kTarget, "VALID({}): {}", version_text, path.string());
            if (const auto v = parse_version_text(version_text)) {
                found.push_back(FirmwareFile{
                    path,
                    {v->major, v->minor, static_cast<std::uint8_t>(v->revision), v->build, 0}});
            } else {
                ORVIK_WARN(kTarget, "Failed to parse version of fw file");
            }
        }
        it.increment(ec);
        if (ec) {
            // The listing cannot go on past an unreadable entry; keep what was found so far.
            ORVIK_ERROR(kTarget, "Error reading fw path: {}", detail::io_text(ec));
            break;
        }
    }
    return found;
}

std::vector<FirmwareFile> find_firmware_files(nyra::device::UnitType kind,
                                              const SearchFolders& folders) {
    std::vector<FirmwareFile> files;
    if (auto beside = search_folder(kind, folders.beside_exe)) {
        files = std::move(*beside);
    } else {
        ORVIK_WARN(kTarget, "Failed to find FW files alongside exe: {}", to_string(beside.error()));
    }
    if (auto local = search_folder(kind, folders.local_data)) {
        files.insert(files.end(), local->begin(), local->end());
    } else {
        ORVIK_WARN(kTarget, "Failed to find FW files in local data dir: {}",
                   to_string(local.error()));
    }
    const auto numbers = [](const FirmwareFile& f) {
        return ImageVersion{f.version.major, f.version.minor, f.version.revision, f.version.build};
    };
    std::ranges::stable_sort(files, std::ranges::greater{}, numbers);
    return files;
}

std::vector<FirmwareFile> find_firmware_files(nyra::device::UnitType kind) {
    return find_firmware_files(kind, default_search_folders());
}

}  // namespace nyra::firmware
