#pragma once
// Service settings of a station: the crash-report endpoint, the report and validation services'
// base URLs and credentials, and the maker's USB vendor id.
//
// They come from "settings.json" in the per-user config folder (RoamingAppData, then "Marovane",
// then "Integrity"), a JSON object with these members, all optional:
//
//   crash_dsn             string  crash-report endpoint (DSN)                      secret
//   report_base_url       string  report service, "https://host[:port][/path]"
//   report_function_key   string  report service function key                     secret
//   validation_base_url   string  device-validation service base URL
//   validation_access_id  string  device-validation access identifier             secret
//   validation_secret     string  device-validation signing secret                secret
//   usb_vendor_id         number  USB vendor id of USB-C units, 0 to 65535
//
// Each has an environment override (NYRA_CRASH_DSN, NYRA_REPORT_BASE_URL,
// NYRA_REPORT_FUNCTION_KEY, NYRA_VALIDATION_BASE_URL, NYRA_VALIDATION_ACCESS_ID,
// NYRA_VALIDATION_SECRET, NYRA_USB_VENDOR_ID) that wins over the file; a variable that is set
// but empty clears the value. NYRA_USB_VENDOR_ID takes decimal or 0x-prefixed hexadecimal.
//
// No value here is ever logged or shown: error texts name the key, the file or the variable,
// never a value, and the only text form of Settings is redacted().

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nyra::settings {

/// Placeholder vendor id used until a station is provisioned with the maker's assigned one
/// ("usb_vendor_id" or NYRA_USB_VENDOR_ID). HID devices with this vendor id are taken for
/// USB-C units.
inline constexpr std::uint16_t kDefaultUsbVendorId = 0x2e8a;

/// Name of the settings file inside the application's config folder.
inline constexpr std::string_view kSettingsFileName = "settings.json";
/// The most a settings file may hold: a few URLs and keys take a few hundred bytes.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 1024 * 1024;

struct Settings {
    std::string crash_dsn;        // empty: crash reporting disabled
    std::string report_base_url;  // https, or http on a loopback address; no trailing '/'
    std::string report_function_key;
    std::string validation_base_url;  // same rules as report_base_url
    std::string validation_access_id;
    std::string validation_secret;
    std::uint16_t usb_vendor_id = kDefaultUsbVendorId;

    /// Debug form for log lines: every text setting shows only whether it is set, the vendor
    /// id shows its value. There is deliberately no other way to print Settings.
    std::string redacted() const;

    friend bool operator==(const Settings&, const Settings&) = default;
};

struct SettingsError {
    enum class Kind {
        FileError,       // the file exists but cannot be read
        InsecureFile,    // the file holds secrets and others than its owner may read or change it
        FormatError,     // not JSON, or not a JSON object
        TypeError,       // a member has the wrong JSON type
        InvalidValue,    // a value breaks its rule (URL form, vendor id range, control characters)
        DirectoryError,  // save: the folder cannot be created
        WriteError,      // save: the file cannot be written or put in place
    };
    Kind kind = Kind::FileError;
    /// Where the problem is: the settings file's path, or "environment variable NYRA_...".
    std::string source;
    /// The setting concerned (TypeError, InvalidValue), empty otherwise.
    std::string key;
    /// What is wrong, without the value: an OS error text, "syntax error at byte 12",
    /// "a string", who else may get at the file and what to do ("its mode is 0644; restrict it
    /// to mode 0600"), ...
    std::string reason;

    friend bool operator==(const SettingsError&, const SettingsError&) = default;
};

std::string to_string(const SettingsError& e);
std::string debug(const SettingsError& e);

/// Looks up one environment variable; nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

/// The process's own environment.
Environment process_environment();
/// A fixed environment (tests, tools).
Environment environment_from(std::map<std::string, std::string, std::less<>> variables);

/// The settings file for a RoamingAppData folder: <folder>/Marovane/Integrity/settings.json.
/// An empty folder (it could not be determined) gives an empty path.
std::filesystem::path settings_file(const std::filesystem::path& roaming_app_data);

/// Reads `file` and applies the overrides from `env`. A missing file (or an empty path) is not
/// an error: the defaults are used. A file that others than its owner may read or change is
/// refused with InsecureFile when it holds any secret, even if the environment overrides that
/// secret. Others are group and others by the file's mode on Linux (it must be 0600 or
/// stricter); on Windows every account the file's DACL lets read or change it but the owner,
/// the current user, SYSTEM and the Administrators group (which may take any file anyway).
/// Unknown members are ignored (their names are logged at warning level).
std::expected<Settings, SettingsError> load_settings(const std::filesystem::path& file,
                                                     const Environment& env);

/// Writes `settings` to `file` for provisioning a station: checks the values like
/// load_settings, creates missing folders, writes a temporary file created for its owner only
/// (mode 0600; on Windows a protected DACL granting the current user alone) in the same folder
/// and renames it over `file`, so readers see the old or the new file whole.
std::expected<void, SettingsError> save_settings(const std::filesystem::path& file,
                                                 const Settings& settings);

}  // namespace nyra::settings
