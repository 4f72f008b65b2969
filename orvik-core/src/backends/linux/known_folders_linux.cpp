/*
 * Builds the per-user folders from HOME and the two XDG variables alone; nothing here checks that
 * a folder exists or creates it.
 */
#include <cstdlib>

#include "orvik_core/known_folders.hpp"

namespace orvik_core {
namespace {
std::filesystem::path env_path(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return {};
    std::filesystem::path p(v);
    // XDG folders must be absolute; a relative value is ignored.
    return p.is_absolute() ? p : std::filesystem::path{};
}
}  // namespace

KnownFolders known_folders() {
    KnownFolders f;
    f.user_profile = env_path("HOME");
    f.local_app_data = env_path("XDG_DATA_HOME");
    // HOME is read first because both fallbacks build on it. With HOME=/home/a and XDG_DATA_HOME
    // unset, empty or relative, this gives /home/a/.local/share; without HOME the path stays
    // empty.
    if (f.local_app_data.empty() && !f.user_profile.empty())
        f.local_app_data = f.user_profile / ".local" / "share";
    f.roaming_app_data = env_path("XDG_CONFIG_HOME");
    if (f.roaming_app_data.empty() && !f.user_profile.empty())
        f.roaming_app_data = f.user_profile / ".config";
    return f;
}

}  // namespace orvik_core
