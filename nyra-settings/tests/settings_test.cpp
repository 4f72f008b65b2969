/*
 * Checks how the application's settings are read from a JSON file, overridden by environment
 * variables, validated, saved and described in error texts. Most tests write a file into the
 * fixture's fresh folder, load it with a map standing in for the environment, and compare either
 * the resulting Settings or the kind, key and text of the error. Tables of cases drive the rules
 * for URLs, vendor ids, file readers and malformed content. The saving tests load their file back,
 * so what is written must satisfy the same rules as what is read. Each test has its own folder, so
 * their order does not matter.
 */
#include "nyra_settings/settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nyra_test_support/portable.hpp"
#include "nyra_test_support/private_files.hpp"
#include "orvik_logger/logger.hpp"
#include "settings_files.hpp"

namespace fs = std::filesystem;
using nyra::settings::environment_from;
using nyra::settings::load_settings;
using nyra::settings::save_settings;
using nyra::settings::Settings;
using nyra::settings::SettingsError;
using testing::HasSubstr;
using testing::Not;
using Kind = SettingsError::Kind;
using nyra::settings::testing::Readers;
using nyra::settings::testing::SettingsFiles;

namespace {

// Distinctive values, so that a leak into any text is easy to find.
constexpr const char* kDsn = "https://d5n-pub1ic-k3y@crash.example.com/42";
// Pasted into JSON text between quotes without escaping, like the other values here, so none of
// them may contain a quote, a backslash or a control character.
constexpr const char* kFunctionKey = "fUnCt10nK3y-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";
constexpr const char* kAccessId = "com.example.acc3ss1d00";
constexpr const char* kSecret = "s1gn1ng-s3cr3t-do-not-show";

// Builds a file that sets all seven settings, with the four distinctive values spliced in. The
// report URL ends in a slash and the validation URL does not, so a reader can tell stripping from
// plain copying. The vendor id is a JSON number, 4660, which is 0x1234; the redacted form is later
// searched for that hexadecimal spelling.
std::string full_file() {
    return std::string(R"({
  "crash_dsn": ")") +
           kDsn + R"(",
  "report_base_url": "https://reports.example.com/",
  "report_function_key": ")" +
           kFunctionKey + R"(",
  "validation_base_url": "https://validation.example.com/v1",
  "validation_access_id": ")" +
           kAccessId + R"(",
  "validation_secret": ")" +
           kSecret + R"(",
  "usb_vendor_id": 4660
})";
}

TEST(SettingsPaths, FileLivesInTheApplicationsConfigFolder) {
    EXPECT_EQ(nyra::settings::settings_file("/home/op/.config"),
              fs::path("/home/op/.config/Marovane/Integrity/settings.json"));
    // An unknown config folder gives an empty path, not a relative one such as
    // "Marovane/Integrity/settings.json", which would depend on the working directory. The next
    // test shows that loading from an empty path gives the defaults.
    EXPECT_TRUE(nyra::settings::settings_file({}).empty());
}

TEST_F(SettingsFiles, MissingFileOrUnknownFolderGivesDefaults) {
    const Settings defaults;
    EXPECT_EQ(defaults.usb_vendor_id, nyra::settings::kDefaultUsbVendorId);
    EXPECT_TRUE(defaults.crash_dsn.empty());

    // Nothing has been written to the fresh folder yet, so file_ names a file that does not exist.
    // That is a normal first start and not a FileError.
    auto loaded = load();
    ASSERT_TRUE(loaded.has_value()) << debug(loaded.error());
    EXPECT_EQ(*loaded, defaults);

    auto no_folder = load_settings({}, environment_from({}));
    ASSERT_TRUE(no_folder.has_value());
    EXPECT_EQ(*no_folder, defaults);
}

TEST_F(SettingsFiles, ReadsEveryKeyAndStripsTheTrailingSlash) {
    write(full_file());
    auto loaded = load();
    ASSERT_TRUE(loaded.has_value()) << debug(loaded.error());
    EXPECT_EQ(loaded->crash_dsn, kDsn);
    EXPECT_EQ(loaded->report_base_url, "https://reports.example.com");
    EXPECT_EQ(loaded->report_function_key, kFunctionKey);
    EXPECT_EQ(loaded->validation_base_url, "https://validation.example.com/v1");
    EXPECT_EQ(loaded->validation_access_id, kAccessId);
    EXPECT_EQ(loaded->validation_secret, kSecret);
    EXPECT_EQ(loaded->usb_vendor_id, 4660);
}

// A null member counts as absent, so its setting keeps the default instead of failing with a
// TypeError. An unknown member does not fail the load either, but its name must reach the log so
// that an operator can spot a misspelt key.
TEST_F(SettingsFiles, NullAndUnknownMembersAreIgnored) {
    write(R"({"crash_dsn": null, "usb_vendor_id": null, "report_base_url_typo": "x"})");
    // Must exist before load(), since the message about the unknown member is logged during the
    // call.
    orvik_logger::ScopedCapture capture;
    auto loaded = load();
    ASSERT_TRUE(loaded.has_value()) << debug(loaded.error());
    EXPECT_EQ(*loaded, Settings{});
    EXPECT_TRUE(capture.contains_text("report_base_url_typo"));
}

// ---- base URL rules, through the file (validation_base_url) and the environment
// (NYRA_REPORT_BASE_URL) alike.

struct UrlCase {
    const char* url;
    // An empty string is not the same as nullptr: the case {"", ""} says that an empty URL is
    // accepted and stays empty, meaning the service is not set.
    const char* accepted;  // normalised form, or nullptr when the URL must be refused
};

// GoogleTest finds this through the type's namespace and uses it to print the parameter. Without
// it, a struct with no stream operator is shown as raw bytes, which says nothing about which URL
// failed.
void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << '"' << c.url << '"';
}

// Takes the parameter through WithParamInterface because SettingsFiles already derives from
// testing::Test; TestWithParam would bring in a second Test base.
class BaseUrlRules : public SettingsFiles, public testing::WithParamInterface<UrlCase> {};

// Sends one URL down two paths: as validation_base_url in a file and as NYRA_REPORT_BASE_URL in
// the environment. Both must give the same verdict and the same normalised text. Using a different
// setting for each path also shows that both URL settings are under the rules.
TEST_P(BaseUrlRules, AppliesToFileAndEnvironment) {
    const auto& c = GetParam();
    // The URL goes into the JSON text unescaped, so a case with a quote or a backslash would test
    // the parser and not the URL rules.
    write(std::string(R"({"validation_base_url": ")") + c.url + "\"}");
    auto from_file = load();
    // The empty path leaves the file out, so the result depends on the variable alone.
    auto from_env = load_settings(fs::path{}, environment_from({{"NYRA_REPORT_BASE_URL", c.url}}));
    if (c.accepted != nullptr) {
        ASSERT_TRUE(from_file.has_value()) << debug(from_file.error());
        ASSERT_TRUE(from_env.has_value()) << debug(from_env.error());
        EXPECT_EQ(from_file->validation_base_url, c.accepted);
        EXPECT_EQ(from_env->report_base_url, c.accepted);
        return;
    }
    ASSERT_FALSE(from_file.has_value());
    ASSERT_FALSE(from_env.has_value());
    EXPECT_EQ(from_file.error().kind, Kind::InvalidValue);
    EXPECT_EQ(from_file.error().key, "validation_base_url");
    EXPECT_EQ(from_env.error().kind, Kind::InvalidValue);
    // The key is the setting's name even when the value came from a variable; the text must then
    // name both, so that the operator knows which variable to correct and what it sets.
    EXPECT_EQ(from_env.error().key, "report_base_url");
    EXPECT_THAT(to_string(from_env.error()), HasSubstr("NYRA_REPORT_BASE_URL"));
    EXPECT_THAT(to_string(from_file.error()), HasSubstr(file_.string()));
    EXPECT_THAT(to_string(from_env.error()), HasSubstr("report_base_url"));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BaseUrlRules,
    testing::Values(UrlCase{"https://svc.example.com", "https://svc.example.com"},
                    UrlCase{"https://svc.example.com/", "https://svc.example.com"},
                    UrlCase{"https://svc.example.com/api/", "https://svc.example.com/api"},
                    UrlCase{"HTTPS://svc.example.com:8443", "HTTPS://svc.example.com:8443"},
                    UrlCase{"https://[2001:db8::1]:443/", "https://[2001:db8::1]:443"},
                    UrlCase{"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
                    UrlCase{"http://127.45.3.9", "http://127.45.3.9"},
                    UrlCase{"http://localhost:3000", "http://localhost:3000"},
                    UrlCase{"http://[::1]:9000/base", "http://[::1]:9000/base"}, UrlCase{"", ""},
                    UrlCase{"http://svc.example.com", nullptr},
                    UrlCase{"http://127.0.0.1.svc.example.com", nullptr},
                    UrlCase{"http://127.0.0.1x", nullptr}, UrlCase{"http://127.0.0", nullptr},
                    UrlCase{"http://127.0.0.256", nullptr}, UrlCase{"http://128.0.0.1", nullptr},
                    UrlCase{"http://localhost.svc.example.com", nullptr},
                    UrlCase{"http://127.0.0.1@svc.example.com", nullptr},
                    UrlCase{"https://user:pw@svc.example.com", nullptr},
                    UrlCase{"http://[::2]", nullptr}, UrlCase{"ftp://svc.example.com", nullptr},
                    UrlCase{"svc.example.com", nullptr}, UrlCase{"https://", nullptr},
                    UrlCase{"https:///path", nullptr}, UrlCase{"https://svc.example.com:", nullptr},
                    UrlCase{"https://svc.example.com:0", nullptr},
                    UrlCase{"https://svc.example.com:65536", nullptr},
                    UrlCase{"https://svc.example.com/?a=1", nullptr},
                    UrlCase{"https://svc.example.com/#top", nullptr},
                    UrlCase{"https://svc.example.com//", nullptr},
                    UrlCase{"https://svc example.com", nullptr}, UrlCase{"https://[::1", nullptr}));

// ---- environment overrides

TEST_F(SettingsFiles, EnvironmentOverridesTheFileAndAnEmptyVariableClears) {
    // The file sets all seven settings, so each value checked below can only come from its
    // variable having won.
    write(full_file());
    auto loaded = load({{"NYRA_CRASH_DSN", ""},
                        {"NYRA_REPORT_BASE_URL", "http://127.0.0.1:5000/"},
                        {"NYRA_REPORT_FUNCTION_KEY", "other-key"},
                        {"NYRA_VALIDATION_BASE_URL", "http://localhost:5001"},
                        {"NYRA_VALIDATION_ACCESS_ID", "other-id"},
                        {"NYRA_VALIDATION_SECRET", "other-secret"},
                        {"NYRA_USB_VENDOR_ID", "0x1209"}});
    ASSERT_TRUE(loaded.has_value()) << debug(loaded.error());
    // An empty variable differs from an unset one: it wins over the file and clears the DSN. The
    // next test covers unset variables, which leave the file's values alone.
    EXPECT_EQ(loaded->crash_dsn, "");
    EXPECT_EQ(loaded->report_base_url, "http://127.0.0.1:5000");
    EXPECT_EQ(loaded->report_function_key, "other-key");
    EXPECT_EQ(loaded->validation_base_url, "http://localhost:5001");
    EXPECT_EQ(loaded->validation_access_id, "other-id");
    EXPECT_EQ(loaded->validation_secret, "other-secret");
    EXPECT_EQ(loaded->usb_vendor_id, 0x1209);
}

TEST_F(SettingsFiles, UnsetVariablesKeepTheFileValues) {
    write(full_file());
    auto loaded = load({{"NYRA_VALIDATION_SECRET", "other-secret"}});
    ASSERT_TRUE(loaded.has_value()) << debug(loaded.error());
    EXPECT_EQ(loaded->crash_dsn, kDsn);
    EXPECT_EQ(loaded->report_function_key, kFunctionKey);
    EXPECT_EQ(loaded->validation_secret, "other-secret");
    EXPECT_EQ(loaded->usb_vendor_id, 4660);
}

struct VendorIdCase {
    const char* text;
    // -1 can mark a refusal because valid ids run from 0 to 65535; 0 itself is an accepted id,
    // hence the ">= 0" test below.
    int expected;  // -1: refused
};

void PrintTo(const VendorIdCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

// Needs no settings file, so it builds on TestWithParam directly and loads with an empty path.
class VendorIdVariable : public testing::TestWithParam<VendorIdCase> {};

TEST_P(VendorIdVariable, AcceptsDecimalAndHexadecimalSixteenBitNumbers) {
    const auto& c = GetParam();
    auto loaded = load_settings({}, environment_from({{"NYRA_USB_VENDOR_ID", c.text}}));
    if (c.expected >= 0) {
        ASSERT_TRUE(loaded.has_value()) << debug(loaded.error());
        EXPECT_EQ(loaded->usb_vendor_id, c.expected);
    } else {
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().kind, Kind::InvalidValue);
        EXPECT_EQ(loaded.error().key, "usb_vendor_id");
        EXPECT_THAT(to_string(loaded.error()), HasSubstr("NYRA_USB_VENDOR_ID"));
    }
}

// The whole text must be a number: no leading blank, no sign, no trailing letters, and digits
// after "0x", whose x may be of either case. The bounds are tried in both notations: 0XFFFF is
// 65535 and passes, while 65536 and 0x10000 are one too many. Unlike the text settings, an empty
// variable is refused here and does not clear the value.
INSTANTIATE_TEST_SUITE_P(Settings, VendorIdVariable,
                         testing::Values(VendorIdCase{"4660", 4660}, VendorIdCase{"0x1234", 0x1234},
                                         VendorIdCase{"0XFFFF", 0xffff}, VendorIdCase{"0", 0},
                                         VendorIdCase{"65536", -1}, VendorIdCase{"0x10000", -1},
                                         VendorIdCase{"", -1}, VendorIdCase{"0x", -1},
                                         VendorIdCase{"-1", -1}, VendorIdCase{"12ab", -1},
                                         VendorIdCase{" 12", -1}));

TEST(SettingsEnvironment, ProcessEnvironmentReadsRealVariables) {
    nyra_test_support::set_env("NYRA_SETTINGS_TEST_PROBE", "probe-value");
    // The lookup is made once and used across both changes. It must ask the process at each call,
    // because a snapshot taken here would still return "probe-value" after the variable is
    // removed.
    auto env = nyra::settings::process_environment();
    EXPECT_EQ(env("NYRA_SETTINGS_TEST_PROBE"), "probe-value");
    nyra_test_support::set_env("NYRA_SETTINGS_TEST_PROBE", std::nullopt);
    EXPECT_EQ(env("NYRA_SETTINGS_TEST_PROBE"), std::nullopt);
}

// ---- who may read the file (the platform's own rules: tests/backends/<platform>/)

struct ReadersCase {
    // Becomes part of the test's name through the generator at the end of the table, so it must be
    // unique and made of letters and digits.
    const char* name;
    Readers readers;
    const char* content;
    bool refused;
};

void PrintTo(const ReadersCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsFileReaders : public SettingsFiles,
                            public testing::WithParamInterface<ReadersCase> {};

// Runs the same cases on each platform, so it checks the kind, the file's name and the shared
// wording only. The reason after that wording differs by platform.
TEST_P(SettingsFileReaders, SecretsAreReadOnlyFromAFileOnlyItsOwnerMayRead) {
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(write(c.content, c.readers));
    auto loaded = load();
    if (!c.refused) {
        EXPECT_TRUE(loaded.has_value()) << debug(loaded.error());
        return;
    }
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, Kind::InsecureFile);
    const auto text = to_string(loaded.error());
    EXPECT_THAT(text, HasSubstr(file_.string()));
    EXPECT_THAT(text, HasSubstr("other users may read or change it"));
}

// Covers each of the four secret settings in a file others may read, since leaving one out of the
// check would go unnoticed otherwise. The last case shows that the rule looks at content: a URL
// and a vendor id are no secrets, and an empty validation_secret holds nothing to protect, so that
// file loads.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsFileReaders,
    testing::Values(
        ReadersCase{"OwnerOnlyWithASecret", Readers::Owner, R"({"validation_secret": "x"})", false},
        ReadersCase{"EveryoneWithTheSigningSecret", Readers::Everyone,
                    R"({"validation_secret": "x"})", true},
        ReadersCase{"EveryoneWithTheFunctionKey", Readers::Everyone,
                    R"({"report_function_key": "x"})", true},
        ReadersCase{"EveryoneWithTheAccessId", Readers::Everyone,
                    R"({"validation_access_id": "x"})", true},
        ReadersCase{"EveryoneWithTheDsn", Readers::Everyone, R"({"crash_dsn": "x"})", true},
        // A secret of the wrong type is still taken for one.
        ReadersCase{"EveryoneWithASecretThatIsNotText", Readers::Everyone,
                    R"({"validation_secret": 12})", true},
        ReadersCase{"EveryoneWithoutSecrets", Readers::Everyone,
                    R"({"report_base_url": "https://r.example.com", "usb_vendor_id": 1,
                        "validation_secret": ""})",
                    false}),
    [](const testing::TestParamInfo<ReadersCase>& p) { return std::string(p.param.name); });

// The file is judged by what it holds, not by which value would win. Its secret is already exposed
// to other users, and an override that hid the refusal would leave that unnoticed.
TEST_F(SettingsFiles, AnInsecureFileIsRefusedEvenWhenTheEnvironmentOverridesItsSecret) {
    ASSERT_NO_FATAL_FAILURE(write(R"({"validation_secret": "x"})", Readers::Everyone));
    auto loaded = load({{"NYRA_VALIDATION_SECRET", "from-env"}});
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, Kind::InsecureFile);
}

// ---- malformed content

struct MalformedCase {
    const char* name;
    const char* content;
    Kind kind;
    // Compared exactly with the error's key, so "" demands that an error about the whole file
    // names no setting.
    const char* key;     // expected key, "" when none
    const char* detail;  // expected in the display text
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class MalformedSettings : public SettingsFiles,
                          public testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedSettings, ReportsTheProblemAndTheKey) {
    const auto& c = GetParam();
    write(c.content);
    auto loaded = load();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, c.kind) << debug(loaded.error());
    EXPECT_EQ(loaded.error().key, c.key);
    const auto text = to_string(loaded.error());
    EXPECT_THAT(text, HasSubstr(file_.string()));
    EXPECT_THAT(text, HasSubstr(c.detail));
    if (*c.key != '\0') {
        EXPECT_THAT(text, HasSubstr(c.key));
    }
}

// TypeError means the JSON value has the wrong form, InvalidValue that its form is right but its
// content is not. So 1.5 is a TypeError, while 65536 and -1 are whole numbers out of range.
// Hexadecimal text is for the variable only; in the file "0x2e8a" is a TypeError. In the truncated
// case "oops" stands on the third line, which the message must report. The last case is a raw
// string, so the file holds the escapes \r\n and parses; the line break appears only in the
// decoded value, which must then be refused.
INSTANTIATE_TEST_SUITE_P(
    Settings, MalformedSettings,
    testing::Values(
        MalformedCase{"Truncated", "{\n  \"crash_dsn\": \"x\",\n  oops\n}", Kind::FormatError, "",
                      "JSON syntax error at line 3"},
        MalformedCase{"Empty", "", Kind::FormatError, "", "JSON syntax error"},
        MalformedCase{"NotAnObject", "[1, 2]", Kind::FormatError, "", "not a JSON object"},
        MalformedCase{"SecretNotText", R"({"report_function_key": 42})", Kind::TypeError,
                      "report_function_key", "a string"},
        MalformedCase{"UrlNotText", R"({"report_base_url": ["https://a"]})", Kind::TypeError,
                      "report_base_url", "a string"},
        MalformedCase{"VendorIdAsText", R"({"usb_vendor_id": "0x2e8a"})", Kind::TypeError,
                      "usb_vendor_id", "a number"},
        MalformedCase{"VendorIdFraction", R"({"usb_vendor_id": 1.5})", Kind::TypeError,
                      "usb_vendor_id", "a number"},
        MalformedCase{"VendorIdTooLarge", R"({"usb_vendor_id": 65536})", Kind::InvalidValue,
                      "usb_vendor_id", "65535"},
        MalformedCase{"VendorIdNegative", R"({"usb_vendor_id": -1})", Kind::InvalidValue,
                      "usb_vendor_id", "65535"},
        MalformedCase{"ControlCharacterInKey", R"({"report_function_key": "abc\r\nX-Evil: 1"})",
                      Kind::InvalidValue, "report_function_key", "control characters"}),
    [](const testing::TestParamInfo<MalformedCase>& p) { return std::string(p.param.name); });

// Something exists at the path, so this must not be taken for a missing file, which would silently
// give the defaults.
TEST_F(SettingsFiles, ADirectoryInPlaceOfTheFileIsAFileError) {
    fs::create_directory(file_);
    auto loaded = load();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, Kind::FileError);
    EXPECT_THAT(to_string(loaded.error()), HasSubstr(file_.string()));
}

TEST_F(SettingsFiles, AFileOverTheLimitIsAFileErrorNamingIt) {
    // One byte over the limit: 1048576 + 1 = 1048577, the size the message reports. Blanks alone
    // are not valid JSON either, so getting a FileError shows that the size is checked before the
    // content is parsed.
    write(std::string(nyra::settings::kMaxSettingsFileBytes + 1, ' '));
    auto loaded = load();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, Kind::FileError);
    EXPECT_EQ(to_string(loaded.error()), "Cannot read the settings file " + file_.string() +
                                             ": File is larger than 1048576 bytes: it has 1048577");
    // Up to the limit is read.
    write(std::string(nyra::settings::kMaxSettingsFileBytes - 2, ' ') + "{}");
    // Here 1048574 blanks and the two braces make exactly 1048576 bytes. Leading blanks are
    // allowed in JSON, so the file loads as an empty object.
    EXPECT_TRUE(load().has_value());
}

// ---- secrets never appear in any text

TEST_F(SettingsFiles, NoErrorTextOrDebugFormShowsASecret) {
    // Provokes failures on many paths with a secret in or near the offending value, then searches
    // both forms of each error for all four secrets.
    const std::vector<std::string> secrets = {kDsn, kFunctionKey, kAccessId, kSecret};
    std::vector<SettingsError> errors;
    // ASSERT_FALSE inside a lambda leaves only the lambda, not the test. A load that wrongly
    // succeeds therefore adds no error and the test goes on; the count of errors further down
    // stops it before the search.
    auto collect = [&](const std::expected<Settings, SettingsError>& r) {
        ASSERT_FALSE(r.has_value());
        errors.push_back(r.error());
    };

    write(full_file(), Readers::Everyone);
    collect(load());
    // A syntax error right after a secret: the parser's own message would quote it.
    write(std::string(R"({"validation_secret": ")") + kSecret + R"(" x})");
    collect(load());
    // The "\n" is a real line break inside a JSON string, which JSON does not allow, so the parser
    // stops right behind the key.
    write(std::string(R"({"report_function_key": ")") + kFunctionKey + "\n\"}");
    collect(load());
    // Plain http to a host that is not loopback is refused, and here the refused host is itself a
    // secret.
    write(std::string(R"({"report_base_url": "http://)") + kAccessId + "\"}");
    collect(load());
    // With the file gone, the remaining errors can come only from the variables.
    fs::remove(file_);
    collect(load({{"NYRA_VALIDATION_BASE_URL", std::string("ftp://") + kSecret}}));
    collect(load({{"NYRA_VALIDATION_SECRET", std::string(kSecret) + "\x01"}}));
    collect(load({{"NYRA_USB_VENDOR_ID", kSecret}}));

    write(full_file());
    auto loaded = load();
    ASSERT_TRUE(loaded.has_value()) << debug(loaded.error());
    const auto redacted = loaded->redacted();
    EXPECT_THAT(redacted, HasSubstr("validation_secret: <set>"));
    // 4660 from the file, shown in hexadecimal. Settings that are not secret stay readable, while
    // a secret is reduced to whether it is set.
    EXPECT_THAT(redacted, HasSubstr("0x1234"));
    EXPECT_THAT(Settings{}.redacted(), HasSubstr("crash_dsn: <unset>"));

    // One for each call of collect above. A case added there must raise this number.
    ASSERT_EQ(errors.size(), 7u);
    for (const auto& secret : secrets) {
        EXPECT_THAT(redacted, Not(HasSubstr(secret)));
        for (const auto& e : errors) {
            EXPECT_THAT(to_string(e), Not(HasSubstr(secret))) << debug(e);
            EXPECT_THAT(debug(e), Not(HasSubstr(secret)));
        }
    }
    // The URL settings are service settings too: a refused one is named, not shown.
    for (const auto& e : errors) EXPECT_THAT(to_string(e), Not(HasSubstr("ftp://")));
}

// ---- saving

TEST_F(SettingsFiles, SaveWritesAPrivateFileThatLoadsBack) {
    Settings s;
    s.crash_dsn = kDsn;
    s.report_base_url = "https://reports.example.com/";
    s.report_function_key = kFunctionKey;
    s.validation_base_url = "http://127.0.0.1:9000";
    s.validation_access_id = kAccessId;
    s.validation_secret = kSecret;
    s.usb_vendor_id = 0xbeef;

    // Neither folder exists yet, so saving has to create both.
    const auto file = dir_ / "Marovane" / "Integrity" / "settings.json";
    auto saved = save_settings(file, s);
    ASSERT_TRUE(saved.has_value()) << debug(saved.error());
    EXPECT_EQ(nyra_test_support::others_may_read(file), false);
    // The settings file must be the one entry in its folder, so anything the save wrote beside it
    // has to be gone again.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1)
        << "no temporary file is left behind";

    auto loaded = load_settings(file, environment_from({}));
    ASSERT_TRUE(loaded.has_value()) << debug(loaded.error());
    // The value was saved with a trailing slash and comes back without it. The expectation is
    // adjusted so that the comparison can cover the whole of Settings at once.
    s.report_base_url = "https://reports.example.com";
    EXPECT_EQ(*loaded, s);
}

// Saving must not keep the permissions of the file it replaces, or the new secret would be open to
// others. It also replaces the content as a whole: the old report URL is not merged in and reads
// back as empty.
TEST_F(SettingsFiles, SaveReplacesAReadableFileWithAPrivateOne) {
    write(R"({"report_base_url": "https://old.example.com"})", Readers::Everyone);
    ASSERT_EQ(nyra_test_support::others_may_read(file_), true);
    Settings s;
    s.validation_secret = kSecret;
    ASSERT_TRUE(save_settings(file_, s).has_value());
    EXPECT_EQ(nyra_test_support::others_may_read(file_), false);
    auto loaded = load();
    ASSERT_TRUE(loaded.has_value()) << debug(loaded.error());
    EXPECT_EQ(loaded->report_base_url, "");
    EXPECT_EQ(loaded->validation_secret, kSecret);
}

TEST_F(SettingsFiles, SaveRefusesInvalidValuesAndUnwritableFolders) {
    Settings s;
    s.report_base_url = "http://reports.example.com";
    auto bad_url = save_settings(file_, s);
    ASSERT_FALSE(bad_url.has_value());
    EXPECT_EQ(bad_url.error().kind, Kind::InvalidValue);
    EXPECT_EQ(bad_url.error().key, "report_base_url");
    // Values are checked before anything is written, so a refused save leaves no file behind.
    EXPECT_FALSE(fs::exists(file_));

    write("{}");
    // file_ is a regular file by now, so it cannot serve as the folder of another one. That gives
    // a DirectoryError, distinct from the WriteError for the file itself.
    auto under_a_file = save_settings(file_ / "settings.json", Settings{});
    ASSERT_FALSE(under_a_file.has_value());
    EXPECT_EQ(under_a_file.error().kind, Kind::DirectoryError);
}

}  // namespace

namespace {

// Each kind puts the file or variable, the setting and the reason in its own places; the texts
// are what operators read and what log lines carry.
struct ErrorTextCase {
    Kind kind;
    const char* text;
    const char* debug;
};

// Gives each kind the same four parts, so the expected texts differ only in which parts a kind
// uses and where. "dsn" appears just for TypeError and InvalidValue; the other kinds concern the
// whole file and leave the key out. The reason is a fixed filler, which is why the TypeError text
// reads "must be Permission denied".
TEST(SettingsErrorTexts, EveryKindPlacesItsPartsInItsText) {
    const ErrorTextCase cases[] = {
        {Kind::FileError, "Cannot read the settings file /s.json: Permission denied",
         R"(FileError("/s.json", "Permission denied"))"},
        {Kind::InsecureFile,
         "The settings file /s.json holds secrets but other users may read or change it: "
         "Permission denied",
         R"(InsecureFile("/s.json", "Permission denied"))"},
        {Kind::FormatError,
         "The settings file /s.json is not a valid settings object: Permission denied",
         R"(FormatError("/s.json", "Permission denied"))"},
        {Kind::TypeError, R"(Setting "dsn" in /s.json must be Permission denied)",
         R"(TypeError("/s.json", "dsn", "Permission denied"))"},
        {Kind::InvalidValue, R"(Setting "dsn" from /s.json is invalid: Permission denied)",
         R"(InvalidValue("/s.json", "dsn", "Permission denied"))"},
        {Kind::DirectoryError,
         "Cannot create the folder for the settings file /s.json: Permission denied",
         R"(DirectoryError("/s.json", "Permission denied"))"},
        {Kind::WriteError, "Cannot write the settings file /s.json: Permission denied",
         R"(WriteError("/s.json", "Permission denied"))"},
    };
    for (const auto& c : cases) {
        // The parts go in by position: kind, source, key, reason. Changing the order of the
        // members of SettingsError would swap texts here without a compile error where the types
        // agree.
        const SettingsError e{c.kind, "/s.json", "dsn", "Permission denied"};
        EXPECT_EQ(to_string(e), c.text);
        EXPECT_EQ(debug(e), c.debug);
    }
}

}  // namespace
