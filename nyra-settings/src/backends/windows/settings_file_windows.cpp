#include <string>
#include <utility>

#include <fmt/format.h>

#include "nyra_settings/settings.hpp"
#include "orvik_core/owner_only.hpp"
#include "settings_file.hpp"

namespace nyra::settings {

std::expected<FileContent, std::string> read_settings_file(const std::filesystem::path& file) {
    // Who else may get at the file comes from the DACL of the very file that is read.
    auto read = orvik_core::read_whole_file_with_others(file, kMaxSettingsFileBytes);
    if (!read) {
        if (read.error().kind == orvik_core::FileError::Kind::NotFound) return FileContent{};
        return std::unexpected(orvik_core::to_string(read.error()));
    }
    std::string others;
    if (!read->others.empty())
        others = fmt::format("its permissions let {} read or change it; let only its owner read it",
                             fmt::join(read->others, ", "));
    return FileContent{true, std::move(others), std::move(read->content)};
}

}  // namespace nyra::settings
