#include "orvik_identity/bundle_id.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "orvik_logger/logger.hpp"

namespace orvik_identity {

namespace {

constexpr const char* kTarget = "orvik_identity::bundle_id";

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

}  // namespace

std::string_view to_string(BundleIdError e) {
    switch (e) {
        case BundleIdError::WrongNumberOfElements:
            return "Invalid BundleID string, wrong number of elements";
        case BundleIdError::UnsupportedQualifier:
            return "Invalid BundleID string, only 'com' qualifier supported";
        case BundleIdError::InvalidOrganization:
            return "Invalid BundleID string, invalid organization";
    }
    return "Invalid BundleID string";
}

std::string_view debug(BundleIdError e) {
    switch (e) {
        case BundleIdError::WrongNumberOfElements:
            return "WrongNumberOfElements";
        case BundleIdError::UnsupportedQualifier:
            return "UnsupportedQualifier";
        case BundleIdError::InvalidOrganization:
            return "InvalidOrganization";
    }
    return "Unknown";
}

BundleID::BundleID(std::string app)
    : qualifier("com"), organization(kMarovane), application(std::move(app)) {}

BundleID::BundleID(std::string q, std::string org, std::string app)
    : qualifier(std::move(q)), organization(std::move(org)), application(std::move(app)) {}

std::string BundleID::to_string() const {
    return qualifier + "." + organization + "." + application;
}

std::expected<BundleID, BundleIdError> BundleID::parse(std::string_view text) {
    const auto fail = [text](BundleIdError e) -> std::expected<BundleID, BundleIdError> {
        ORVIK_ERROR(kTarget, "Invalid BundleID: {}", text);
        return std::unexpected(e);
    };
    const auto parts = split_dots(text);
    if (parts.size() != 3) return fail(BundleIdError::WrongNumberOfElements);
    std::string qualifier = lower(parts[0]);
    if (qualifier != "com") return fail(BundleIdError::UnsupportedQualifier);
    std::string organization = lower(parts[1]);
    if (organization != kMarovane && organization != kOrvikHq)
        return fail(BundleIdError::InvalidOrganization);
    return BundleID(std::move(qualifier), std::move(organization), std::string(parts[2]));
}

}  // namespace orvik_identity
