#include "firmware_discovery.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "orvik_logger/logger.hpp"

namespace nyra_test_gui::firmware_discovery {
namespace {
constexpr const char* kTarget = "nyra_test_gui";

std::string tuple(const FileVersion& v) {
    return fmt::format("({}, {}, {}, {})", v[0], v[1], v[2], v[3]);
}

std::uint8_t parse_piece(std::string_view piece) {
    unsigned value = 0;
    const auto* end = piece.data() + piece.size();
    auto [ptr, ec] = std::from_chars(piece.data(), end, value);
    if (piece.empty() || ec != std::errc{} || ptr != end || value > 255) return 4;
    return static_cast<std::uint8_t>(value);
}
// Copies `source` over `destination` through a new file beside it, renamed over the old one, so
// that a reader never sees half an image and an old copy is always replaced. (The C++ library's
// copy_file with overwrite_existing refuses an existing destination on Windows: with no inode
// numbers there, it takes every two files for the same one.)
std::error_code replace_with_copy(const std::filesystem::path& source,
                                  const std::filesystem::path& destination) {
    std::random_device random;
    const std::filesystem::path temporary =
        destination.parent_path() /
        fmt::format(".{}.{:08x}.new", destination.filename().string(), random());
    std::error_code ec;
    std::filesystem::copy_file(source, temporary, ec);
    if (!ec) std::filesystem::rename(temporary, destination, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    }
    return ec;
}
}  // namespace

std::string debug(const FirmwareVersions& v) {
    return fmt::format("FirmwareVersions {{ hdmi: {}, mdp: {}, usbc: {} }}", tuple(v.hdmi),
                       tuple(v.mdp), tuple(v.usbc));
}

FileVersion version_from_file_name(std::string_view file_name) {
    if (auto dash = file_name.rfind('-'); dash != std::string_view::npos)
        file_name.remove_prefix(dash + 1);
    if (auto dot = file_name.find('.'); dot != std::string_view::npos)
        file_name = file_name.substr(0, dot);

    FileVersion version{3, 3, 3, 3};
    for (std::size_t i = 0; i < version.size(); ++i) {
        const auto sep = file_name.find('_');
        // The fourth piece takes the rest, underscores included, and so fails to parse.
        const bool last = (i + 1 == version.size()) || sep == std::string_view::npos;
        const std::string_view piece = last ? file_name : file_name.substr(0, sep);
        version[i] = parse_piece(piece);
        if (last) break;
        file_name.remove_prefix(sep + 1);
    }
    return version;
}

std::vector<std::filesystem::path> matching_files(const std::filesystem::path& firmware_dir,
                                                  std::string_view kind) {
    const std::string prefix = fmt::format("nyra-{}-", kind);
    std::vector<std::filesystem::path> found;
    // Every call takes an error code: start-up goes on without images rather than end on a
    // folder it cannot read.
    std::error_code ec;
    std::filesystem::directory_iterator it(firmware_dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator{}; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < prefix.size() + 3 || !name.starts_with(prefix) || !name.ends_with(".fw"))
            continue;
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) found.push_back(it->path());
    }
    if (ec)
        ORVIK_WARN(kTarget, "Cannot list the firmware folder {}: {}", firmware_dir.string(),
                   ec.message());
    std::sort(found.begin(), found.end());
    return found;
}

FirmwareVersions discover(const std::filesystem::path& firmware_dir,
                          const std::filesystem::path& cache_dir) {
    FirmwareVersions versions;
    const std::pair<const char*, FileVersion*> kinds[] = {
        {"hdmi", &versions.hdmi}, {"mdp", &versions.mdp}, {"usbc", &versions.usbc}};
    for (const auto& [kind, slot] : kinds) {
        const auto files = matching_files(firmware_dir, kind);
        if (files.empty()) {
            ORVIK_WARN(kTarget, "Firmware file with name \"{}\" was not found in resource folder.",
                       kind);
            continue;
        }
        const auto& source = files.front();
        const auto destination = cache_dir / fmt::format("nyra-{}.fw", kind);
        const FileVersion version = version_from_file_name(source.filename().string());
        const std::error_code ec = replace_with_copy(source, destination);
        if (ec) {
            ORVIK_ERROR(kTarget, "Failed to copy new firmware from {} to {}: {}", source.string(),
                        destination.string(), ec.message());
        } else {
            ORVIK_INFO(kTarget, "Copying {} to {}", source.string(), destination.string());
        }
        *slot = version;
    }
    ORVIK_INFO(kTarget, "{}", debug(versions));
    return versions;
}

}  // namespace nyra_test_gui::firmware_discovery
