/*
 * Answers questions about an application from one constant table whose rows stand in the order of
 * the Id values, so an id serves directly as the index. Lookups by name search the application
 * column for an id, and a bundle identifier is parsed first and then takes the same way. The
 * accessors go in the other direction, from id to row, through entry().
 */
#include "orvik_identity/app_identity.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "orvik_logger/logger.hpp"

namespace orvik_identity {

namespace {

inline constexpr std::string_view kLogTarget = "orvik_identity::app_identity";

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

// Compares each row's id with its position and the row count with the last id plus one:
// OrvikStudio is 3, so 4 rows. An Id added at the end needs a row and takes OrvikStudio's place
// here.
constexpr bool in_id_order() {
    for (std::size_t i = 0; i < kApps.size(); ++i)
        if (static_cast<std::size_t>(kApps[i].id) != i) return false;
    return kApps.size() == static_cast<std::size_t>(AppIdentity::Id::OrvikStudio) + 1;
}
static_assert(in_id_order());

// An id beyond the table, which a cast can produce, gets the Unknown row instead of a read past
// the end.
const AppEntry& entry(AppIdentity::Id id) {
    const auto i = static_cast<std::size_t>(id);
    return i < kApps.size() ? kApps[i] : kApps.front();
}

}  // namespace

AppIdentity AppIdentity::from_app_name(std::string_view application) {
    // The match is exact, letter case included.
    const auto it = std::ranges::find_if(kApps, [application](const AppEntry& e) {
        return e.id != Id::Unknown && e.application == application;
    });
    return AppIdentity(it != kApps.end() ? it->id : Id::Unknown);
}

AppIdentity AppIdentity::from_bundle_id(std::string_view text) {
    const auto parsed = BundleID::parse(text);
    if (!parsed) {
        ORVIK_WARN(kLogTarget, "Invalid BundleID passed to AppIdentity::from_bundle_id: {}",
                   to_string(parsed.error()));
        return Unknown;
    }
    // The parser has already lowered the case of the other two parts but not of this one. A
    // well-formed identifier whose name is not in the table ends as Unknown without a log line.
    return from_app_name(parsed->application);
}

std::string_view debug(AppIdentity app) {
    return entry(app.id()).debug_name;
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
