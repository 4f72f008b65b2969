#pragma once
// The crash-report endpoint: "<scheme>://<public_key>@<host>[:<port>][/<path>]/<project_id>".
// The scheme is https; http is accepted only for loopback hosts (127.x.x.x, localhost, [::1]).
// The public key authenticates our events and is never logged; error texts never repeat the
// DSN or any part of it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvik_crash {

/// Client name sent in the auth header and the event's sdk record.
inline constexpr std::string_view kClientName = "orvik-crash";
inline constexpr std::string_view kClientVersion = "0.1";

struct Dsn {
    std::string scheme;      // "https" or "http", lower case
    std::string public_key;  // letters, digits, '-' and '_'
    std::string host;        // as written; an IPv6 address keeps its brackets
    std::optional<std::uint16_t> port;
    std::string path;        // "" or "/prefix" in front of the project id
    std::string project_id;  // decimal digits

    /// "<scheme>://<host>[:port]<path>/api/<project_id>/envelope/"
    std::string envelope_url() const;
    /// Value of the X-Sentry-Auth header: "Sentry sentry_version=7, sentry_key=<public_key>,
    /// sentry_client=orvik-crash/0.1".
    std::string auth_header() const;

    friend bool operator==(const Dsn&, const Dsn&) = default;
};

/// The DSN in canonical form (a secret part of the user information is dropped); it goes into
/// the envelope header and nowhere else.
std::string to_string(const Dsn& dsn);

/// Why a DSN is refused. No display text quotes the DSN.
enum class DsnError {
    ControlCharacters,
    NoScheme,
    UnsupportedScheme,
    QueryOrFragment,
    NoPublicKey,
    InvalidPublicKey,
    MalformedHost,
    NoHost,
    InvalidPort,
    HttpNotLoopback,
    NoProjectId,
    InvalidProjectId,
    MalformedPath,
};
/// A short reason, for example "the DSN has no public key".
std::string_view to_string(DsnError e);
/// The enumerator's name, for example "NoPublicKey".
std::string_view debug(DsnError e);

std::expected<Dsn, DsnError> parse_dsn(std::string_view text);

}  // namespace orvik_crash
