#include "settings_file.hpp"

#include "orvik_core/owner_only.hpp"

namespace nyra::settings {

std::expected<void, std::string> write_settings_file(const std::filesystem::path& file,
                                                     const std::string& content) {
    return orvik_core::write_owner_only_file(file, content);
}

}  // namespace nyra::settings
