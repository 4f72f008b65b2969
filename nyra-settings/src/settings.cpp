#include "nyra_settings/settings.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvik_core/kind_table.hpp"
#include "orvik_logger/logger.hpp"
#include "settings_file.hpp"
#include "url_rules.hpp"

namespace nyra::settings {
namespace {

inline constexpr std::string_view kLogTarget = "nyra_settings";

using Kind = SettingsError::Kind;

struct TextKey {
    std::string_view key;
    std::string_view variable;
    std::string Settings::*field;
    bool secret;
    bool base_url;
};

// The text settings, in file order.
constexpr std::array kTextKeys{
    TextKey{"crash_dsn", "NYRA_CRASH_DSN", &Settings::crash_dsn, true, false},
    TextKey{"report_base_url", "NYRA_REPORT_BASE_URL", &Settings::report_base_url, false, true},
    TextKey{"report_function_key", "NYRA_REPORT_FUNCTION_KEY", &Settings::report_function_key, true,
            false},
    TextKey{"validation_base_url", "NYRA_VALIDATION_BASE_URL", &Settings::validation_base_url,
            false, true},
    TextKey{"validation_access_id", "NYRA_VALIDATION_ACCESS_ID", &Settings::validation_access_id,
            true, false},
    TextKey{"validation_secret", "NYRA_VALIDATION_SECRET", &Settings::validation_secret, true,
            false},
};
constexpr std::string_view kVendorIdKey = "usb_vendor_id";
constexpr std::string_view kVendorIdVariable = "NYRA_USB_VENDOR_ID";

SettingsError error(Kind kind, std::string source, std::string_view key, std::string reason) {
    return SettingsError{kind, std::move(source), std::string(key), std::move(reason)};
}

std::string variable_source(std::string_view variable) {
    return fmt::format("environment variable {}", variable);
}

bool has_control_character(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// Checks (and for base URLs normalises) one text value wherever it came from.
std::expected<std::string, SettingsError> check_text(const TextKey& k, std::string value,
                                                     const std::string& source) {
    if (has_control_character(value))
        return std::unexpected(
            error(Kind::InvalidValue, source, k.key, "it contains control characters"));
    if (!k.base_url || value.empty()) return value;
    auto url = normalise_base_url(value);
    if (!url) return std::unexpected(error(Kind::InvalidValue, source, k.key, url.error()));
    return *url;
}

constexpr std::string_view kVendorIdRange = "a number from 0 to 65535";

std::expected<std::uint16_t, SettingsError> parse_vendor_id_variable(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc{} || ptr != end || value > 0xffff)
        return std::unexpected(error(Kind::InvalidValue, variable_source(kVendorIdVariable),
                                     kVendorIdKey,
                                     fmt::format("it must be {}, decimal or 0x-prefixed "
                                                 "hexadecimal",
                                                 kVendorIdRange)));
    return static_cast<std::uint16_t>(value);
}

bool holds_secret(const nlohmann::json& object) {
    return std::ranges::any_of(kTextKeys, [&](const TextKey& k) {
        if (!k.secret) return false;
        const auto it = object.find(k.key);
        if (it == object.end() || it->is_null()) return false;
        return !it->is_string() || !it->get_ref<const std::string&>().empty();
    });
}

// The parser's own messages quote the text around the error, which may be a secret; only the
// position is passed on.
std::expected<nlohmann::json, std::string> parse_json(const std::string& content) {
    try {
        return nlohmann::json::parse(content);
    } catch (const nlohmann::json::parse_error& e) {
        const auto at = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, content.size());
        const auto before = std::string_view(content).substr(0, at);
        const auto line = std::ranges::count(before, '\n') + 1;
        const auto line_start = before.rfind('\n');
        const auto column = line_start == std::string_view::npos ? at + 1 : at - line_start;
        return std::unexpected(
            fmt::format("JSON syntax error at line {}, column {}", line, column));
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(std::string("JSON syntax error"));
    }
}

std::expected<Settings, SettingsError> settings_from_json(const nlohmann::json& object,
                                                          const std::string& source) {
    Settings s;
    for (const auto& [name, value] : object.items()) {
        const bool known = name == kVendorIdKey ||
                           std::ranges::any_of(kTextKeys, [&](auto& k) { return k.key == name; });
        if (!known) ORVIK_WARN(kLogTarget, "Ignoring unknown setting {:?} in {}", name, source);
    }
    for (const auto& k : kTextKeys) {
        const auto it = object.find(k.key);
        if (it == object.end() || it->is_null()) continue;
        if (!it->is_string())
            return std::unexpected(error(Kind::TypeError, source, k.key, "a string"));
        auto checked = check_text(k, it->get<std::string>(), source);
        if (!checked) return std::unexpected(checked.error());
        s.*k.field = std::move(*checked);
    }
    const auto vid = object.find(kVendorIdKey);
    if (vid != object.end() && !vid->is_null()) {
        if (!vid->is_number_integer())
            return std::unexpected(
                error(Kind::TypeError, source, kVendorIdKey, std::string(kVendorIdRange)));
        const bool in_range = vid->is_number_unsigned() && vid->get<std::uint64_t>() <= 0xffff;
        if (!in_range)
            return std::unexpected(error(Kind::InvalidValue, source, kVendorIdKey,
                                         fmt::format("it must be {}", kVendorIdRange)));
        s.usb_vendor_id = static_cast<std::uint16_t>(vid->get<std::uint64_t>());
    }
    return s;
}

std::expected<void, SettingsError> apply_environment(Settings& s, const Environment& env) {
    for (const auto& k : kTextKeys) {
        auto value = env(k.variable);
        if (!value) continue;
        auto checked = check_text(k, std::move(*value), variable_source(k.variable));
        if (!checked) return std::unexpected(checked.error());
        s.*k.field = std::move(*checked);
    }
    if (auto value = env(kVendorIdVariable)) {
        auto vid = parse_vendor_id_variable(*value);
        if (!vid) return std::unexpected(vid.error());
        s.usb_vendor_id = *vid;
    }
    return {};
}

}  // namespace

std::string Settings::redacted() const {
    std::string out = "Settings {";
    for (const auto& k : kTextKeys)
        out += fmt::format(" {}: {},", k.key, (this->*k.field).empty() ? "<unset>" : "<set>");
    out += fmt::format(" {}: {:#06x} }}", kVendorIdKey, usb_vendor_id);
    return out;
}

namespace {
// Display texts name where the problem is ({source}), the setting ({key}) and what is wrong
// ({reason}).
constexpr std::array<orvik_core::KindText<Kind>, 7> kSettingsTexts{{
    {Kind::FileError, "FileError", "Cannot read the settings file {source}: {reason}"},
    {Kind::InsecureFile, "InsecureFile",
     "The settings file {source} holds secrets but other users may read or change it: {reason}"},
    {Kind::FormatError, "FormatError",
     "The settings file {source} is not a valid settings object: {reason}"},
    {Kind::TypeError, "TypeError", "Setting \"{key}\" in {source} must be {reason}"},
    {Kind::InvalidValue, "InvalidValue", "Setting \"{key}\" from {source} is invalid: {reason}"},
    {Kind::DirectoryError, "DirectoryError",
     "Cannot create the folder for the settings file {source}: {reason}"},
    {Kind::WriteError, "WriteError", "Cannot write the settings file {source}: {reason}"},
}};
static_assert(orvik_core::covers(kSettingsTexts, Kind::WriteError));
static_assert(orvik_core::texts_distinct(kSettingsTexts));
}  // namespace

std::string to_string(const SettingsError& e) {
    return fmt::format(fmt::runtime(orvik_core::row(kSettingsTexts, e.kind).text),
                       fmt::arg("source", e.source), fmt::arg("key", e.key),
                       fmt::arg("reason", e.reason));
}

std::string debug(const SettingsError& e) {
    const auto name = orvik_core::row(kSettingsTexts, e.kind).name;
    switch (e.kind) {
        case Kind::TypeError:
        case Kind::InvalidValue:
            return fmt::format("{}({:?}, {:?}, {:?})", name, e.source, e.key, e.reason);
        default:
            return fmt::format("{}({:?}, {:?})", name, e.source, e.reason);
    }
}

Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

Environment environment_from(std::map<std::string, std::string, std::less<>> variables) {
    return [vars = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

std::filesystem::path settings_file(const std::filesystem::path& roaming_app_data) {
    if (roaming_app_data.empty()) return {};
    return roaming_app_data / "Marovane" / "Integrity" / kSettingsFileName;
}

std::expected<Settings, SettingsError> load_settings(const std::filesystem::path& file,
                                                     const Environment& env) {
    Settings s;
    if (!file.empty()) {
        const std::string source = file.string();
        auto read = read_settings_file(file);
        if (!read) return std::unexpected(error(Kind::FileError, source, {}, read.error()));
        if (read->present) {
            auto object = parse_json(read->content);
            if (!object)
                return std::unexpected(error(Kind::FormatError, source, {}, object.error()));
            if (!object->is_object())
                return std::unexpected(
                    error(Kind::FormatError, source, {}, "the top level is not a JSON object"));
            if (!read->others_access.empty() && holds_secret(*object))
                return std::unexpected(error(Kind::InsecureFile, source, {}, read->others_access));
            auto parsed = settings_from_json(*object, source);
            if (!parsed) return std::unexpected(parsed.error());
            s = std::move(*parsed);
        }
    }
    if (auto applied = apply_environment(s, env); !applied) return std::unexpected(applied.error());
    return s;
}

std::expected<void, SettingsError> save_settings(const std::filesystem::path& file,
                                                 const Settings& settings) {
    const std::string source = file.string();
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& k : kTextKeys) {
        auto checked = check_text(k, settings.*k.field, source);
        if (!checked) return std::unexpected(checked.error());
        object[std::string(k.key)] = std::move(*checked);
    }
    object[std::string(kVendorIdKey)] = settings.usb_vendor_id;
    const std::string content = object.dump(2) + "\n";

    std::error_code ec;
    const auto folder = file.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(error(Kind::DirectoryError, source, {}, ec.message()));
    }
    if (auto written = write_settings_file(file, content); !written)
        return std::unexpected(error(Kind::WriteError, source, {}, written.error()));
    return {};
}

}  // namespace nyra::settings
