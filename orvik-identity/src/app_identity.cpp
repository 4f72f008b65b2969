#include "orvik_identity/app_identity.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "orvik_logger/logger.hpp"

namespace orvik_identity {

namespace {

constexpr const char* kTarget = "orvik_identity::app_identity";

struct AppEntry {
    AppIdentity::Id id;
    std::string_view debug_name;
    std::string_view display_name;
    std::string_view organization;
    std::string_view application;
};

// Unknown first: lookups that find nothing fall back to it.
constexpr std::array kApps{
    AppEntry{AppIdentity::Id::Unknown, "Unknown", "Unknown application", "", ""},
    AppEntry{AppIdentity::Id::NyraIntegrity, "NyraIntegrity", "Nyra Integrity", kMarovane,
             "nyra-integrity"},
    AppEntry{AppIdentity::Id::NyraUpdater, "NyraUpdater", "Nyra Updater", kMarovane,
             "nyra-updater"},
    AppEntry{AppIdentity::Id::OrvikStudio, "OrvikStudio", "Orvik Studio", kOrvikHq, "orvik-studio"},
};

const AppEntry& entry(AppIdentity::Id id) {
    const auto it = std::ranges::find(kApps, id, &AppEntry::id);
    return it != kApps.end() ? *it : kApps.front();
}

}  // namespace

AppIdentity AppIdentity::from_app_name(std::string_view application) {
    const auto it = std::ranges::find_if(kApps, [application](const AppEntry& e) {
        return e.id != Id::Unknown && e.application == application;
    });
    return AppIdentity(it != kApps.end() ? it->id : Id::Unknown);
}

AppIdentity AppIdentity::from_bundle_id(std::string_view text) {
    const auto parsed = BundleID::parse(text);
    if (!parsed) {
        ORVIK_WARN(kTarget, "Invalid BundleID passed to AppIdentity::from_bundle_id: {}",
                   to_string(parsed.error()));
        return Unknown;
    }
    return from_app_name(parsed->application);
}

std::string_view AppIdentity::debug() const {
    return entry(id_).debug_name;
}
std::string_view AppIdentity::display_name() const {
    return entry(id_).display_name;
}
std::string_view AppIdentity::organization() const {
    return entry(id_).organization;
}
std::string_view AppIdentity::application() const {
    return entry(id_).application;
}

std::optional<BundleID> AppIdentity::bundle_id() const {
    if (id_ == Id::Unknown) return std::nullopt;
    const AppEntry& e = entry(id_);
    return BundleID("com", std::string(e.organization), std::string(e.application));
}

}  // namespace orvik_identity
