#pragma once
// The display library's errors: MonitorError for enumeration and monitor operations, ConfigError
// for applying a display configuration.

#include <cstdint>
#include <string>
#include <variant>

namespace orvik_monitor {

/// Result of applying a display configuration. The codes are the host's configuration result
/// codes; `from_code` maps one to its variant. The Linux backends translate their own failures
/// into these variants (see configuration.hpp).
class ConfigError {
  public:
    enum class Kind { InvalidParameter, NotSupported, AccessDenied, BadConfiguration, Unknown };

    static constexpr std::int32_t kInvalidParameterCode = 87;
    static constexpr std::int32_t kNotSupportedCode = 50;
    static constexpr std::int32_t kAccessDeniedCode = 5;
    static constexpr std::int32_t kBadConfigurationCode = 1610;

    /// 87, 50, 5 and 1610 give their variants; any other code gives Unknown(code). 0 is success
    /// and has no error; it maps to Unknown(0) if asked.
    static ConfigError from_code(std::int32_t code);
    static ConfigError invalid_parameter() { return ConfigError{Kind::InvalidParameter, 0}; }
    static ConfigError not_supported() { return ConfigError{Kind::NotSupported, 0}; }
    static ConfigError access_denied() { return ConfigError{Kind::AccessDenied, 0}; }
    static ConfigError bad_configuration() { return ConfigError{Kind::BadConfiguration, 0}; }
    static ConfigError unknown(std::int32_t code) { return ConfigError{Kind::Unknown, code}; }

    Kind kind() const { return kind_; }
    /// The code of an Unknown error; 0 for the other variants.
    std::int32_t code() const { return code_; }
    friend bool operator==(const ConfigError&, const ConfigError&) = default;

  private:
    ConfigError(Kind kind, std::int32_t code) : kind_(kind), code_(code) {}
    Kind kind_;
    std::int32_t code_;
};

/// Failures of enumeration and of monitor operations.
class MonitorError {
  public:
    struct EnumerationFailure {
        std::string text;
        friend bool operator==(const EnumerationFailure&, const EnumerationFailure&) = default;
    };
    struct OSNotSupported {
        friend bool operator==(const OSNotSupported&, const OSNotSupported&) = default;
    };
    struct GenericError {
        std::string text;
        friend bool operator==(const GenericError&, const GenericError&) = default;
    };
    struct ApplyConfigError {
        ConfigError error;
        friend bool operator==(const ApplyConfigError&, const ApplyConfigError&) = default;
    };
    using Variant =
        std::variant<EnumerationFailure, OSNotSupported, GenericError, ApplyConfigError>;

    MonitorError(Variant v) : value_(std::move(v)) {}  // NOLINT: implicit on purpose
    static MonitorError enumeration_failure(std::string text) {
        return MonitorError{EnumerationFailure{std::move(text)}};
    }
    static MonitorError generic(std::string text) {
        return MonitorError{GenericError{std::move(text)}};
    }

    const Variant& value() const { return value_; }

    friend bool operator==(const MonitorError&, const MonitorError&) = default;

  private:
    Variant value_;
};

/// "Invalid parameter", "Not Supported", "Access Denied", "Bad Configuration",
/// "Unknown error: {code}".
std::string to_string(const ConfigError& e);
/// The variant name, "Unknown(31)" with the code.
std::string debug(const ConfigError& e);

/// The text of EnumerationFailure and GenericError; "Monitor information querying is not yet
/// supported on this OS"; "Apply config error: " and the configuration error's text.
std::string to_string(const MonitorError& e);
/// The variant name with its payload: GenericError("..."), ApplyConfigError(AccessDenied).
std::string debug(const MonitorError& e);

}  // namespace orvik_monitor
