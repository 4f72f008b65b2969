#include "orvik_crash/dsn.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using orvik_crash::parse_dsn;
using testing::HasSubstr;
using testing::Not;

namespace {

struct ValidDsn {
    const char* text;
    const char* envelope_url;
    const char* canonical;
};

class DsnParsing : public testing::TestWithParam<ValidDsn> {};

TEST_P(DsnParsing, GivesTheEnvelopeEndpointAndKey) {
    const auto& c = GetParam();
    auto dsn = parse_dsn(c.text);
    ASSERT_TRUE(dsn.has_value()) << debug(dsn.error());
    EXPECT_EQ(dsn->public_key, "k3y");
    EXPECT_EQ(dsn->envelope_url(), c.envelope_url);
    EXPECT_EQ(to_string(*dsn), c.canonical);
    EXPECT_EQ(dsn->auth_header(),
              "Sentry sentry_version=7, sentry_key=k3y, sentry_client=orvik-crash/0.1");
}

INSTANTIATE_TEST_SUITE_P(
    Crash, DsnParsing,
    testing::Values(
        ValidDsn{"https://k3y@crash.example.com/42", "https://crash.example.com/api/42/envelope/",
                 "https://k3y@crash.example.com/42"},
        ValidDsn{"https://k3y@crash.example.com:8443/7",
                 "https://crash.example.com:8443/api/7/envelope/",
                 "https://k3y@crash.example.com:8443/7"},
        ValidDsn{"https://k3y@crash.example.com/relay/eu/7/",
                 "https://crash.example.com/relay/eu/api/7/envelope/",
                 "https://k3y@crash.example.com/relay/eu/7"},
        ValidDsn{"HTTPS://k3y@crash.example.com/1", "https://crash.example.com/api/1/envelope/",
                 "https://k3y@crash.example.com/1"},
        ValidDsn{"https://k3y:old-secret@crash.example.com/3",
                 "https://crash.example.com/api/3/envelope/", "https://k3y@crash.example.com/3"},
        ValidDsn{"http://k3y@127.0.0.1:9000/1", "http://127.0.0.1:9000/api/1/envelope/",
                 "http://k3y@127.0.0.1:9000/1"},
        ValidDsn{"http://k3y@localhost/1", "http://localhost/api/1/envelope/",
                 "http://k3y@localhost/1"},
        ValidDsn{"http://k3y@[::1]:9000/1", "http://[::1]:9000/api/1/envelope/",
                 "http://k3y@[::1]:9000/1"}));

struct MalformedCase {
    const char* text;
    orvik_crash::DsnError error;

    friend void PrintTo(const MalformedCase& c, std::ostream* os) {
        *os << c.text << " -> " << debug(c.error);
    }
};

class MalformedDsn : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDsn, IsRefusedForItsReasonWithoutQuotingIt) {
    const auto& c = GetParam();
    auto dsn = parse_dsn(c.text);
    ASSERT_FALSE(dsn.has_value());
    EXPECT_EQ(dsn.error(), c.error) << debug(dsn.error());
    const std::string text(to_string(dsn.error()));
    EXPECT_FALSE(text.empty());
    EXPECT_THAT(text, Not(HasSubstr("pUbK3y")));
    EXPECT_THAT(text, Not(HasSubstr("example")));
}

using E = orvik_crash::DsnError;
INSTANTIATE_TEST_SUITE_P(
    Crash, MalformedDsn,
    testing::Values(MalformedCase{"pUbK3y", E::NoScheme},
                    MalformedCase{"crash.example.com/42", E::NoScheme},
                    MalformedCase{"https://crash.example.com/42", E::NoPublicKey},
                    MalformedCase{"https://@crash.example.com/42", E::NoPublicKey},
                    MalformedCase{"https://pUbK3y@/42", E::NoHost},
                    MalformedCase{"https://pUbK3y@crash.example.com", E::NoProjectId},
                    MalformedCase{"https://pUbK3y@crash.example.com/", E::NoProjectId},
                    MalformedCase{"https://pUbK3y@crash.example.com/project", E::InvalidProjectId},
                    MalformedCase{"https://pUbK3y@crash.example.com:0/1", E::InvalidPort},
                    MalformedCase{"https://pUbK3y@crash.example.com:65536/1", E::InvalidPort},
                    MalformedCase{"https://pUbK3y@crash.example.com:/1", E::InvalidPort},
                    MalformedCase{"https://pUbK3y@crash.example.com/1?x=1", E::QueryOrFragment},
                    MalformedCase{"https://pUb K3y@crash.example.com/1", E::ControlCharacters},
                    MalformedCase{"https://pUb\"K3y@crash.example.com/1", E::InvalidPublicKey},
                    MalformedCase{"http://pUbK3y@crash.example.com/1", E::HttpNotLoopback},
                    MalformedCase{"http://pUbK3y@127.0.0.1.example.com/1", E::HttpNotLoopback},
                    MalformedCase{"ftp://pUbK3y@crash.example.com/1", E::UnsupportedScheme},
                    MalformedCase{"https://pUbK3y@[::1/1", E::MalformedHost},
                    MalformedCase{"https://pUbK3y@crash.example.com/a//b/1", E::MalformedPath}));

}  // namespace
