#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include "orvik_core/known_folders.hpp"

namespace orvik_core {
namespace {

// The folder as the shell knows it for the current user; empty when it cannot tell.
std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::filesystem::path result;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr)
        result = std::filesystem::path(path);
    ::CoTaskMemFree(path);
    return result;
}

}  // namespace

KnownFolders known_folders() {
    KnownFolders f;
    f.local_app_data = known_folder(FOLDERID_LocalAppData);
    f.roaming_app_data = known_folder(FOLDERID_RoamingAppData);
    f.user_profile = known_folder(FOLDERID_Profile);
    return f;
}

}  // namespace orvik_core
