/*
 * Turns text into a BundleID and back. Parsing splits at the dots, then checks the number of
 * parts, the qualifier and the organisation in that order, so a text with several defects reports
 * the first of them. The constructors check nothing; only parse applies the rules.
 */
#include "orvik_identity/bundle_id.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "orvik_core/kind_table.hpp"
#include "orvik_logger/logger.hpp"

namespace orvik_identity {

namespace {

inline constexpr std::string_view kLogTarget = "orvik_identity::bundle_id";

using E = BundleIdError;
constexpr std::array<orvik_core::KindText<E>, 3> kBundleIdTexts{{
    {E::WrongNumberOfElements, "WrongNumberOfElements",
     "Invalid BundleID string, wrong number of elements"},
    {E::UnsupportedQualifier, "UnsupportedQualifier",
     "Invalid BundleID string, only 'com' qualifier supported"},
    {E::InvalidOrganization, "InvalidOrganization",
     "Invalid BundleID string, invalid organization"},
}};
static_assert(orvik_core::covers(kBundleIdTexts, E::InvalidOrganization));
static_assert(orvik_core::texts_distinct(kBundleIdTexts));

// Changes ASCII letters only and does not depend on the locale; other bytes, those of UTF-8
// sequences included, pass through unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

// The parts are views into the text and must not outlive it. Empty parts are kept, so n dots give
// n + 1 parts: "com..x" gives "com", "" and "x", and an empty text gives one empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        // With "com.marovane" the first dot is at 3, giving 3 characters from 0; the next search
        // starts at 4 and finds none, so npos as the length takes the rest. After a trailing dot
        // the start equals the text's length, which substr accepts, giving an empty part.
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

}  // namespace

std::string_view to_string(BundleIdError e) {
    return orvik_core::row(kBundleIdTexts, e).text;
}

std::string_view debug(BundleIdError e) {
    return orvik_core::row(kBundleIdTexts, e).name;
}

BundleID::BundleID(std::string app)
    : qualifier("com"), organization(kMarovane), application(std::move(app)) {}

BundleID::BundleID(std::string q, std::string org, std::string app)
    : qualifier(std::move(q)), organization(std::move(org)), application(std::move(app)) {}

std::string to_string(const BundleID& id) {
    return id.qualifier + "." + id.organization + "." + id.application;
}

std::expected<BundleID, BundleIdError> BundleID::parse(std::string_view text) {
    const auto fail = [text](BundleIdError e) -> std::expected<BundleID, BundleIdError> {
        ORVIK_ERROR(kLogTarget, "Invalid BundleID: {}", text);
        return std::unexpected(e);
    };
    const auto parts = split_dots(text);
    // Must come first: the code below reads parts[1] and parts[2] without a further check.
    if (parts.size() != 3) return fail(BundleIdError::WrongNumberOfElements);
    std::string qualifier = lower(parts[0]);
    if (qualifier != "com") return fail(BundleIdError::UnsupportedQualifier);
    std::string organization = lower(parts[1]);
    if (organization != kMarovane && organization != kOrvikHq)
        return fail(BundleIdError::InvalidOrganization);
    // The application is not examined, so "com.marovane." parses with an empty one.
    return BundleID(std::move(qualifier), std::move(organization), std::string(parts[2]));
}

}  // namespace orvik_identity
