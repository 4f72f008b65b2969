#include "orvik_monitor/error.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace orvik_monitor {

namespace {

struct ConfigErrorRow {
    ConfigError::Kind kind;
    std::int32_t code;
    std::string_view text;
    std::string_view name;
};
constexpr std::array kConfigErrors{
    ConfigErrorRow{ConfigError::Kind::InvalidParameter, ConfigError::kInvalidParameterCode,
                   "Invalid parameter", "InvalidParameter"},
    ConfigErrorRow{ConfigError::Kind::NotSupported, ConfigError::kNotSupportedCode, "Not Supported",
                   "NotSupported"},
    ConfigErrorRow{ConfigError::Kind::AccessDenied, ConfigError::kAccessDeniedCode, "Access Denied",
                   "AccessDenied"},
    ConfigErrorRow{ConfigError::Kind::BadConfiguration, ConfigError::kBadConfigurationCode,
                   "Bad Configuration", "BadConfiguration"},
};

const ConfigErrorRow* row_of(ConfigError::Kind kind) {
    for (const auto& row : kConfigErrors) {
        if (row.kind == kind) return &row;
    }
    return nullptr;
}

}  // namespace

ConfigError ConfigError::from_code(std::int32_t code) {
    for (const auto& row : kConfigErrors) {
        if (row.code == code) return ConfigError{row.kind, 0};
    }
    return unknown(code);
}

std::string ConfigError::to_string() const {
    if (const auto* row = row_of(kind_)) return std::string(row->text);
    return fmt::format("Unknown error: {}", code_);
}

std::string ConfigError::debug() const {
    if (const auto* row = row_of(kind_)) return std::string(row->name);
    return fmt::format("Unknown({})", code_);
}

std::string MonitorError::to_string() const {
    struct Visitor {
        std::string operator()(const EnumerationFailure& e) const { return e.text; }
        std::string operator()(const OSNotSupported&) const {
            return "Monitor information querying is not yet supported on this OS";
        }
        std::string operator()(const GenericError& e) const { return e.text; }
        std::string operator()(const ApplyConfigError& e) const {
            return "Apply config error: " + e.error.to_string();
        }
    };
    return std::visit(Visitor{}, value_);
}

std::string MonitorError::debug() const {
    struct Visitor {
        std::string operator()(const EnumerationFailure& e) const {
            return fmt::format("EnumerationFailure({:?})", e.text);
        }
        std::string operator()(const OSNotSupported&) const { return "OSNotSupported"; }
        std::string operator()(const GenericError& e) const {
            return fmt::format("GenericError({:?})", e.text);
        }
        std::string operator()(const ApplyConfigError& e) const {
            return fmt::format("ApplyConfigError({})", e.error.debug());
        }
    };
    return std::visit(Visitor{}, value_);
}

}  // namespace orvik_monitor
