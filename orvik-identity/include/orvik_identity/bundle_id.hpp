#pragma once
// Three-part application identifiers of the maker: qualifier, organisation and application,
// written "com.marovane.nyra-integrity".

#include <expected>
#include <string>
#include <string_view>

namespace orvik_identity {

enum class BundleIdError { WrongNumberOfElements, UnsupportedQualifier, InvalidOrganization };
/// Display text, for example "Invalid BundleID string, wrong number of elements".
std::string_view to_string(BundleIdError e);
/// Variant name, for example "WrongNumberOfElements".
std::string_view debug(BundleIdError e);

/// The maker's organisation names; a bundle identifier names one of them.
inline constexpr std::string_view kMarovane = "marovane";
inline constexpr std::string_view kOrvikHq = "orvik-hq";

struct BundleID {
    std::string qualifier;
    std::string organization;
    std::string application;

    /// "com", "marovane" and `application`.
    explicit BundleID(std::string application);
    BundleID(std::string qualifier, std::string organization, std::string application);

    /// Splits `text` at "." into qualifier, organisation and application. The qualifier must be
    /// "com" and the organisation "marovane" or "orvik-hq", both matched case-insensitively and
    /// stored in lower case; the application is kept as written. Every failure is logged at
    /// error level (target orvik_identity::bundle_id) as "Invalid BundleID: <text>".
    static std::expected<BundleID, BundleIdError> parse(std::string_view text);

    friend bool operator==(const BundleID&, const BundleID&) = default;
};

/// The three parts joined by ".".
std::string to_string(const BundleID& id);

}  // namespace orvik_identity
