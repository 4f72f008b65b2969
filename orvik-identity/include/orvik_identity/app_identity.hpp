#pragma once
// The maker's applications. Each identity comes from a fixed table keyed by the application
// name (the last part of its bundle identifier); names outside the table are Unknown.

#include <cstdint>
#include <optional>
#include <string_view>

#include "orvik_identity/bundle_id.hpp"

namespace orvik_identity {

class AppIdentity {
  public:
    enum class Id : std::uint8_t { Unknown, NyraIntegrity, NyraUpdater, OrvikStudio };

    static const AppIdentity Unknown;
    static const AppIdentity NyraIntegrity;
    static const AppIdentity NyraUpdater;
    static const AppIdentity OrvikStudio;

    constexpr explicit AppIdentity(Id id) : id_(id) {}

    /// The identity with this application name ("nyra-integrity"); Unknown when none has it.
    static AppIdentity from_app_name(std::string_view application);
    /// Parses `text` as a bundle identifier and looks its application part up. A text that does
    /// not parse is logged at warning level (target orvik_identity::app_identity) and gives
    /// Unknown.
    static AppIdentity from_bundle_id(std::string_view text);

    constexpr Id id() const { return id_; }
    /// Name shown to people, for example "Nyra Integrity".
    std::string_view display_name() const;
    /// Organisation part of the bundle identifier ("marovane"); empty for Unknown.
    std::string_view organization() const;
    /// Application part of the bundle identifier ("nyra-integrity"); empty for Unknown.
    std::string_view application() const;
    /// "com.<organisation>.<application>"; none for Unknown.
    std::optional<BundleID> bundle_id() const;

    friend constexpr bool operator==(AppIdentity, AppIdentity) = default;

  private:
    Id id_;
};

/// Variant name, for example "NyraIntegrity".
std::string_view debug(AppIdentity app);

inline constexpr AppIdentity AppIdentity::Unknown{AppIdentity::Id::Unknown};
inline constexpr AppIdentity AppIdentity::NyraIntegrity{AppIdentity::Id::NyraIntegrity};
inline constexpr AppIdentity AppIdentity::NyraUpdater{AppIdentity::Id::NyraUpdater};
inline constexpr AppIdentity AppIdentity::OrvikStudio{AppIdentity::Id::OrvikStudio};

}  // namespace orvik_identity
