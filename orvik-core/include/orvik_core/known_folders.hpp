#pragma once
// The per-user folders the tool writes to. On Linux: LocalAppData = $XDG_DATA_HOME
// (default ~/.local/share), RoamingAppData = $XDG_CONFIG_HOME (default ~/.config),
// user profile = $HOME. An empty path means the folder cannot be determined.

#include <filesystem>

namespace orvik_core {

struct KnownFolders {
    std::filesystem::path local_app_data;
    std::filesystem::path roaming_app_data;
    std::filesystem::path user_profile;
};

/// The folders of the current user, from the environment.
KnownFolders known_folders();

}  // namespace orvik_core
