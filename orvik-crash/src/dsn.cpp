/*
 * Parses a DSN into its parts and builds from them the envelope URL, the authentication header and
 * the DSN text again. parse_dsn works from left to right: scheme, public key, host and port, then
 * path and project id; the first rule broken decides the DsnError returned. The other functions
 * take the parts as they are, so they rely on what parse_dsn has checked. The error texts and
 * names come from one table, looked up by the enum value.
 */
#include "orvik_crash/dsn.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "orvik_core/kind_table.hpp"
#include "orvik_http/loopback.hpp"

namespace orvik_crash {
namespace {

using E = DsnError;
constexpr std::array<orvik_core::KindText<E>, 13> kDsnTexts{{
    {E::ControlCharacters, "ControlCharacters", "the DSN contains blanks or control characters"},
    {E::NoScheme, "NoScheme", "the DSN has no scheme"},
    {E::UnsupportedScheme, "UnsupportedScheme", "the DSN's scheme must be https"},
    {E::QueryOrFragment, "QueryOrFragment", "the DSN must not have a query or a fragment"},
    {E::NoPublicKey, "NoPublicKey", "the DSN has no public key"},
    {E::InvalidPublicKey, "InvalidPublicKey",
     "the DSN's public key has characters other than letters, digits, - and _"},
    {E::MalformedHost, "MalformedHost", "the DSN's host is malformed"},
    {E::NoHost, "NoHost", "the DSN has no host"},
    {E::InvalidPort, "InvalidPort", "the DSN's port is invalid"},
    {E::HttpNotLoopback, "HttpNotLoopback",
     "the DSN must use https (http only for a loopback host)"},
    {E::NoProjectId, "NoProjectId", "the DSN has no project id"},
    {E::InvalidProjectId, "InvalidProjectId", "the DSN's project id must be a number"},
    {E::MalformedPath, "MalformedPath", "the DSN's path is malformed"},
}};
// Both checks run at compile time, so a table that fails one of them does not build.
static_assert(orvik_core::covers(kDsnTexts, E::MalformedPath));
static_assert(orvik_core::texts_distinct(kDsnTexts));

std::unexpected<DsnError> fail(DsnError e) {
    return std::unexpected(e);
}

std::string lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F
    // can be; hence the cast.
    std::ranges::transform(out, out.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return out;
}

bool is_key_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

// False for empty text, so a missing project id or port number fails the same test as one with
// letters or a sign.
bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The path is empty or brings its own leading slash, so none is put before it: host "host", port
// 8443, path "/sub" and project 42 give host:8443/sub/api/42/envelope/ after the scheme. The
// public key is left out; it travels in auth_header().
std::string Dsn::envelope_url() const {
    const auto port_text = port ? fmt::format(":{}", *port) : std::string();
    return fmt::format("{}://{}{}{}/api/{}/envelope/", scheme, host, port_text, path, project_id);
}

std::string Dsn::auth_header() const {
    return fmt::format("Sentry sentry_version=7, sentry_key={}, sentry_client={}/{}", public_key,
                       kClientName, kClientVersion);
}

// For a parsed DSN this is a normalised form, not the input: the scheme is in lower case, and a
// secret or a trailing slash is gone. A port that was given stays, even the scheme's default one.
std::string to_string(const Dsn& dsn) {
    const auto port_text = dsn.port ? fmt::format(":{}", *dsn.port) : std::string();
    return fmt::format("{}://{}@{}{}{}/{}", dsn.scheme, dsn.public_key, dsn.host, port_text,
                       dsn.path, dsn.project_id);
}

std::string_view to_string(DsnError e) {
    return orvik_core::row(kDsnTexts, e).text;
}

std::string_view debug(DsnError e) {
    return orvik_core::row(kDsnTexts, e).name;
}

std::expected<Dsn, DsnError> parse_dsn(std::string_view text) {
    // This comes first so that no line break or blank can reach the URL or the header built from
    // the parts. The cast keeps bytes above 0x7F from counting as negative, and so as control
    // characters.
    if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) <= 0x20; }))
        return fail(E::ControlCharacters);
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return fail(E::NoScheme);
    Dsn dsn;
    dsn.scheme = lower(text.substr(0, scheme_end));
    if (dsn.scheme != "https" && dsn.scheme != "http") return fail(E::UnsupportedScheme);
    auto rest = text.substr(scheme_end + 3);
    if (rest.find_first_of("?#") != std::string_view::npos) return fail(E::QueryOrFragment);

    // Without a slash find() gives npos and the authority is all of the rest; the path below is
    // then empty, which ends in NoProjectId.
    const auto authority = rest.substr(0, rest.find('/'));
    // The last @ separates the host, so an @ inside an old-style secret does not cut it short.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return fail(E::NoPublicKey);
    const auto user_info = authority.substr(0, at);
    // An old-style "key:secret" keeps only the key; the secret is not used by envelopes.
    dsn.public_key = std::string(user_info.substr(0, user_info.find(':')));
    if (dsn.public_key.empty()) return fail(E::NoPublicKey);
    if (!std::ranges::all_of(dsn.public_key, is_key_char)) return fail(E::InvalidPublicKey);

    auto host_port = authority.substr(at + 1);
    std::string_view port;
    bool has_port = false;
    // An IPv6 address has colons of its own, so the port is looked for only after the bracket:
    // "[::1]:9000" gives host "[::1]", brackets kept, and port "9000".
    if (host_port.starts_with('[')) {
        const auto close = host_port.find(']');
        if (close == std::string_view::npos) return fail(E::MalformedHost);
        const auto after = host_port.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return fail(E::MalformedHost);
        has_port = !after.empty();
        if (has_port) port = after.substr(1);
        host_port = host_port.substr(0, close + 1);
    } else if (const auto colon = host_port.find(':'); colon != std::string_view::npos) {
        // Set even when nothing follows the colon, so "host:" fails as InvalidPort instead of
        // passing as a DSN without a port.
        has_port = true;
        port = host_port.substr(colon + 1);
        host_port = host_port.substr(0, colon);
    }
    if (host_port.empty() || host_port == "[]") return fail(E::NoHost);
    if (host_port.find('@') != std::string_view::npos) return fail(E::MalformedHost);
    dsn.host = std::string(host_port);
    if (has_port) {
        unsigned value = 0;
        const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // all_digits refuses an empty port, ec reports a number too large for unsigned, and the
        // range test refuses 0 and 65536 before the cast to 16 bits could cut the value.
        if (!all_digits(port) || ec != std::errc{} || ptr != port.data() + port.size() ||
            value == 0 || value > 65535)
            return fail(E::InvalidPort);
        dsn.port = static_cast<std::uint16_t>(value);
    }
    if (dsn.scheme == "http" && !orvik_http::is_loopback_host(dsn.host))
        return fail(E::HttpNotLoopback);

    // Either empty or starting with a slash. One trailing slash is dropped: "/sub/42/" becomes
    // "/sub/42", which splits at its last slash into path "/sub" and project "42". A lone "/"
    // becomes empty and has no project id.
    auto path = rest.substr(authority.size());
    if (path.ends_with('/')) path.remove_suffix(1);
    const auto last = path.rfind('/');
    if (last == std::string_view::npos) return fail(E::NoProjectId);
    dsn.project_id = std::string(path.substr(last + 1));
    dsn.path = std::string(path.substr(0, last));
    if (!all_digits(dsn.project_id)) return fail(E::InvalidProjectId);
    if (dsn.path.find("//") != std::string::npos) return fail(E::MalformedPath);
    return dsn;
}

}  // namespace orvik_crash
