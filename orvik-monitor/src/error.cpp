#include "orvik_monitor/error.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "orvik_core/kind_table.hpp"

namespace orvik_monitor {

namespace {

using CK = ConfigError::Kind;
constexpr std::array<orvik_core::KindText<CK>, 5> kConfigTexts{{
    {CK::InvalidParameter, "InvalidParameter", "Invalid parameter"},
    {CK::NotSupported, "NotSupported", "Not Supported"},
    {CK::AccessDenied, "AccessDenied", "Access Denied"},
    {CK::BadConfiguration, "BadConfiguration", "Bad Configuration"},
    {CK::Unknown, "Unknown", "Unknown error"},  // followed by the code
}};
static_assert(orvik_core::covers(kConfigTexts, CK::Unknown));
static_assert(orvik_core::texts_distinct(kConfigTexts));

// The host's result code of each known variant.
struct CodeRow {
    CK kind;
    std::int32_t code;
};
constexpr std::array kConfigCodes{
    CodeRow{CK::InvalidParameter, ConfigError::kInvalidParameterCode},
    CodeRow{CK::NotSupported, ConfigError::kNotSupportedCode},
    CodeRow{CK::AccessDenied, ConfigError::kAccessDeniedCode},
    CodeRow{CK::BadConfiguration, ConfigError::kBadConfigurationCode},
};

// One row per alternative of MonitorError::Variant, in order.
enum class MonitorKind { EnumerationFailure, OSNotSupported, GenericError, ApplyConfigError };
constexpr std::array<orvik_core::KindText<MonitorKind>, 4> kMonitorTexts{{
    {MonitorKind::EnumerationFailure, "EnumerationFailure", ""},  // the text is the payload
    {MonitorKind::OSNotSupported, "OSNotSupported",
     "Monitor information querying is not yet supported on this OS"},
    {MonitorKind::GenericError, "GenericError", ""},  // the text is the payload
    {MonitorKind::ApplyConfigError, "ApplyConfigError", "Apply config error"},
}};
static_assert(orvik_core::covers(kMonitorTexts, MonitorKind::ApplyConfigError));
static_assert(kMonitorTexts.size() == std::variant_size_v<MonitorError::Variant>);

const orvik_core::KindText<MonitorKind>& monitor_row(const MonitorError& e) {
    return orvik_core::row(kMonitorTexts, static_cast<MonitorKind>(e.value().index()));
}

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

ConfigError ConfigError::from_code(std::int32_t code) {
    for (const auto& row : kConfigCodes) {
        if (row.code == code) return ConfigError{row.kind, 0};
    }
    return unknown(code);
}

std::string to_string(const ConfigError& e) {
    const auto& row = orvik_core::row(kConfigTexts, e.kind());
    if (e.kind() == CK::Unknown) return fmt::format("{}: {}", row.text, e.code());
    return std::string(row.text);
}

std::string debug(const ConfigError& e) {
    const auto& row = orvik_core::row(kConfigTexts, e.kind());
    if (e.kind() == CK::Unknown) return fmt::format("{}({})", row.name, e.code());
    return std::string(row.name);
}

std::string to_string(const MonitorError& e) {
    const auto& row = monitor_row(e);
    return std::visit(
        Overloaded{
            [](const MonitorError::EnumerationFailure& f) { return f.text; },
            [&](const MonitorError::OSNotSupported&) { return std::string(row.text); },
            [](const MonitorError::GenericError& g) { return g.text; },
            [&](const MonitorError::ApplyConfigError& a) {
                return fmt::format("{}: {}", row.text, to_string(a.error));
            },
        },
        e.value());
}

std::string debug(const MonitorError& e) {
    const auto& row = monitor_row(e);
    return std::visit(
        Overloaded{
            [&](const MonitorError::EnumerationFailure& f) {
                return fmt::format("{}({:?})", row.name, f.text);
            },
            [&](const MonitorError::OSNotSupported&) { return std::string(row.name); },
            [&](const MonitorError::GenericError& g) {
                return fmt::format("{}({:?})", row.name, g.text);
            },
            [&](const MonitorError::ApplyConfigError& a) {
                return fmt::format("{}({})", row.name, debug(a.error));
            },
        },
        e.value());
}

}  // namespace orvik_monitor
