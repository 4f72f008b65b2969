#include "settings_file.hpp"

#include "nyra_settings/settings.hpp"
#include "orvik_core/file.hpp"

namespace nyra::settings {

std::expected<FileContent, std::string> read_settings_file(const std::filesystem::path& file) {
    auto read = orvik_core::read_whole_file_with_facts(file, kMaxSettingsFileBytes);
    if (!read) {
        if (read.error().kind == orvik_core::FileError::Kind::NotFound) return FileContent{};
        return std::unexpected(orvik_core::to_string(read.error()));
    }
    const auto mode = static_cast<unsigned>(read->facts.permissions) & 07777u;
    return FileContent{true, mode, std::move(read->content)};
}

}  // namespace nyra::settings
