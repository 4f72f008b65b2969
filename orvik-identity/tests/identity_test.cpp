/*
 * Checks bundle identifier parsing, the error texts and the application lookup, together with the
 * log lines they leave. The table-driven tests create a ScopedCapture for each case before the
 * call under test, then compare both the result and what was logged. The remaining tests go
 * through fixed values and through round trips from an identity or identifier to text and back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "orvik_identity/app_identity.hpp"
#include "orvik_identity/bundle_id.hpp"
#include "orvik_logger/logger.hpp"

using namespace orvik_identity;
using orvik_logger::Level;
using orvik_logger::ScopedCapture;

namespace {

// The default error lets rows that succeed leave it out; it is read only when no result is
// expected.
struct ParseCase {
    const char* text;
    std::optional<BundleID> expected;  // none: the parse fails with `error`
    BundleIdError error = BundleIdError::WrongNumberOfElements;
};

TEST(BundleIdParse, Cases) {
    // The rows that parse show where case folding ends: "Com.ORVIK-HQ.Orvik-Studio" has its first
    // two parts lowered and keeps "Orvik-Studio". Among the failures, "comx" and "marovanex" show
    // that whole parts are compared, not prefixes, and "com..x" has the right number of parts, so
    // it fails on its empty organisation instead.
    const ParseCase cases[] = {
        {"com.marovane.nyra-integrity", BundleID("com", "marovane", "nyra-integrity")},
        {"COM.MaroVane.nyra-integrity", BundleID("com", "marovane", "nyra-integrity")},
        {"Com.ORVIK-HQ.Orvik-Studio", BundleID("com", "orvik-hq", "Orvik-Studio")},
        {"com.marovane.", BundleID("com", "marovane", "")},
        {"com.marovane", std::nullopt, BundleIdError::WrongNumberOfElements},
        {"com.marovane.nyra.integrity", std::nullopt, BundleIdError::WrongNumberOfElements},
        {"", std::nullopt, BundleIdError::WrongNumberOfElements},
        {"org.marovane.x", std::nullopt, BundleIdError::UnsupportedQualifier},
        {"comx.marovane.x", std::nullopt, BundleIdError::UnsupportedQualifier},
        {"com.acme.x", std::nullopt, BundleIdError::InvalidOrganization},
        {"com.marovanex.x", std::nullopt, BundleIdError::InvalidOrganization},
        {"com..x", std::nullopt, BundleIdError::InvalidOrganization},
    };
    for (const auto& c : cases) {
        // Has to exist before the parse, whose log lines are examined below.
        ScopedCapture capture;
        const auto parsed = BundleID::parse(c.text);
        // The log line quotes the input as it was given, before any lowering of case; for the
        // empty text it ends after the colon and space.
        const std::string invalid_line = std::string("Invalid BundleID: ") + c.text;
        if (c.expected) {
            // The streamed message is evaluated only when the assertion fails, so error() is not
            // called on a result that holds a value.
            ASSERT_TRUE(parsed.has_value()) << c.text << ": " << to_string(parsed.error());
            EXPECT_EQ(*parsed, *c.expected) << c.text;
            EXPECT_TRUE(capture.lines().empty()) << c.text;
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.text;
            EXPECT_EQ(parsed.error(), c.error) << c.text;
            EXPECT_TRUE(capture.contains("orvik_identity::bundle_id", Level::Error, invalid_line))
                << c.text;
        }
    }
}

// The wording is spelled out here instead of being taken from the table, so a change to the
// table's text fails the test.
TEST(BundleIdParse, ErrorTexts) {
    EXPECT_EQ(to_string(BundleIdError::WrongNumberOfElements),
              "Invalid BundleID string, wrong number of elements");
    EXPECT_EQ(to_string(BundleIdError::UnsupportedQualifier),
              "Invalid BundleID string, only 'com' qualifier supported");
    EXPECT_EQ(to_string(BundleIdError::InvalidOrganization),
              "Invalid BundleID string, invalid organization");
    EXPECT_EQ(debug(BundleIdError::InvalidOrganization), "InvalidOrganization");
}

// The one-argument constructor fills in a qualifier and organisation that are already in lower
// case, which is why parsing the text gives back an equal value.
TEST(BundleId, FromApplicationNameRoundTripsThroughText) {
    const BundleID id("nyra-integrity");
    EXPECT_EQ(id.qualifier, "com");
    EXPECT_EQ(id.organization, "marovane");
    EXPECT_EQ(to_string(id), "com.marovane.nyra-integrity");
    const auto parsed = BundleID::parse(to_string(id));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, id);
}

TEST(AppIdentity, ThisTool) {
    const AppIdentity app = AppIdentity::from_app_name("nyra-integrity");
    EXPECT_EQ(app, AppIdentity::NyraIntegrity);
    EXPECT_EQ(app.display_name(), "Nyra Integrity");
    EXPECT_EQ(app.organization(), "marovane");
    EXPECT_EQ(app.application(), "nyra-integrity");
    EXPECT_EQ(debug(app), "NyraIntegrity");
    // Stops the test before the next line would dereference an empty optional.
    ASSERT_TRUE(app.bundle_id().has_value());
    EXPECT_EQ(to_string(*app.bundle_id()), "com.marovane.nyra-integrity");
}

// Goes from identity to text and back, so it fails if a row names an organisation the parser
// refuses or if two rows share an application name. Unknown is left out because it has no bundle
// identifier. The list is written by hand: a new identity has to be added to it.
TEST(AppIdentity, EveryKnownIdentityIsFoundByItsOwnBundleId) {
    for (const AppIdentity app :
         {AppIdentity::NyraIntegrity, AppIdentity::NyraUpdater, AppIdentity::OrvikStudio}) {
        ASSERT_TRUE(app.bundle_id().has_value()) << debug(app);
        EXPECT_EQ(AppIdentity::from_bundle_id(to_string(*app.bundle_id())), app) << debug(app);
        EXPECT_FALSE(app.display_name().empty());
    }
}

TEST(AppIdentity, FromBundleId) {
    // Two kinds of Unknown are told apart: a text that parses but names no listed application
    // gives no warning, while one that does not parse gives a warning carrying the parser's own
    // error text.
    const struct {
        const char* text;
        AppIdentity expected;
        const char* warning;  // nullptr: no warning
    } cases[] = {
        {"com.marovane.nyra-integrity", AppIdentity::NyraIntegrity, nullptr},
        {"COM.MAROVANE.nyra-integrity", AppIdentity::NyraIntegrity, nullptr},
        {"com.marovane.NYRA-INTEGRITY", AppIdentity::Unknown, nullptr},  // name kept as written
        {"com.marovane.someone-else", AppIdentity::Unknown, nullptr},
        {"com.marovane", AppIdentity::Unknown,
         "Invalid BundleID passed to AppIdentity::from_bundle_id: Invalid BundleID string, wrong "
         "number of elements"},
        {"org.marovane.nyra-integrity", AppIdentity::Unknown,
         "Invalid BundleID passed to AppIdentity::from_bundle_id: Invalid BundleID string, only "
         "'com' qualifier supported"},
    };
    for (const auto& c : cases) {
        ScopedCapture capture;
        EXPECT_EQ(AppIdentity::from_bundle_id(c.text), c.expected) << c.text;
        // A failed parse also logs an error line under the parser's target, so the warning is
        // looked for among the captured lines. Without an expected warning there must be no line
        // at all.
        if (c.warning != nullptr)
            EXPECT_TRUE(capture.contains("orvik_identity::app_identity", Level::Warn, c.warning))
                << c.text;
        else
            EXPECT_TRUE(capture.lines().empty()) << c.text;
    }
}

TEST(AppIdentity, UnknownHasNoBundleId) {
    // The empty name equals the application text in Unknown's own row, and the lookup still has to
    // end at Unknown.
    EXPECT_EQ(AppIdentity::from_app_name(""), AppIdentity::Unknown);
    EXPECT_FALSE(AppIdentity::Unknown.bundle_id().has_value());
    EXPECT_TRUE(AppIdentity::Unknown.application().empty());
    EXPECT_EQ(debug(AppIdentity::Unknown), "Unknown");
}

}  // namespace
