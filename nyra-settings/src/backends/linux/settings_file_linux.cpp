#include <string>
#include <utility>

#include <fmt/format.h>

#include "nyra_settings/settings.hpp"
#include "orvik_core/file.hpp"
#include "settings_file.hpp"

namespace nyra::settings {

std::expected<FileContent, std::string> read_settings_file(const std::filesystem::path& file) {
    auto read = orvik_core::read_whole_file_with_facts(file, kMaxSettingsFileBytes);
    if (!read) {
        if (read.error().kind == orvik_core::FileError::Kind::NotFound) return FileContent{};
        return std::unexpected(orvik_core::to_string(read.error()));
    }
    // Any bit for group or others counts: one who may change the file may also point the
    // services' URLs elsewhere and have the secrets sent there.
    const auto mode = static_cast<unsigned>(read->facts.permissions) & 07777u;
    std::string others;
    if ((mode & 077u) != 0)
        others = fmt::format("its mode is {:04o}; restrict it to mode 0600", mode);
    return FileContent{true, std::move(others), std::move(read->content)};
}

}  // namespace nyra::settings
