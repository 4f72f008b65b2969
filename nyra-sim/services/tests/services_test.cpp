// The bench's own services: the validation service checks what the station's client signs,
// the report service keeps what it receives, and the images are the fixtures' bytes.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <nyra_genuine/quask.hpp>
#include <nyra_genuine/signing.hpp>
#include <nyra_test_support/loopback.hpp>
#include <nyra_test_support/private_files.hpp>
#include <orvik_http/http.hpp>

#include "nyra_sim_services/services.hpp"

namespace {

namespace services = nyra::sim::services;
namespace quask = nyra_genuine::quask;
using nyra_test_support::TempFolder;

constexpr std::string_view kSecret = "the-bench-secret";
// Sun, 13 Dec 2026 22:55:52 GMT
constexpr std::int64_t kNow = 1797202552;
// One digit short of the 45 the service asks for; the tests append the last one.
const std::string kHardwareId(44, '0');

// receipt-0002 is registered and refused at once, so the case that expects "receipt refused" also
// shows that refusal wins over registration.
services::ValidationRules rules() {
    services::ValidationRules r;
    r.secret = std::string(kSecret);
    r.registered_receipts = {"receipt-0001", "receipt-0002"};
    r.refused_receipts = {"receipt-0002"};
    return r;
}

// The default gives 44 + 1 = 45 digits, a well-formed id, so a caller that changes just the
// receipt gets past the hardware id check.
std::string body_for(std::string_view receipt, const std::string& hardware_id = kHardwareId + "1") {
    return nlohmann::json{{"computer",
                           {{"hardware_uuid", "N/A"},
                            {"mac_address", "0A:1B:2C:3D:4E:5F"},
                            {"serial_number", "TBD"}}},
                          {"nyra_device", {{"hardware_id", hardware_id}, {"receipt", receipt}}}}
        .dump();
}

// The request exactly as the station's client signs it.
services::ValidationRequest signed_by_station(std::string body, std::string_view secret,
                                              std::int64_t at = kNow) {
    // Signing goes through the station's own quask code, so the service is tested against what the
    // client really produces and not against a second copy of the rules.
    const quask::Credentials credentials{std::string(services::kBenchAccessId),
                                         std::string(secret)};
    const auto time = std::chrono::system_clock::time_point{std::chrono::seconds{at}};
    auto request = quask::signed_request("http://127.0.0.1:1", std::move(body), credentials, time);
    EXPECT_TRUE(request.has_value());
    services::ValidationRequest seen;
    // Copies the client's headers into the fields the service reads. The names are compared
    // exactly, and a header the client left out leaves its field as it was constructed.
    for (const auto& [name, value] : request->headers) {
        if (name == "Content-Type") seen.content_type = value;
        if (name == "Content-MD5") seen.content_md5 = value;
        if (name == "Date") seen.date = value;
        if (name == "Authorization") seen.authorization = value;
    }
    seen.body = request->body;
    return seen;
}

// One way to spoil, or not spoil, a valid request. The change runs on a freshly signed request,
// and the reason is compared as a prefix of the service's text.
struct ValidationCase {
    const char* name;
    std::function<void(services::ValidationRequest&)> change;
    int status;
    const char* reason;  // empty: accepted
};

TEST(BenchValidationService, AnswersAsTheMakersServiceWould) {
    // Authorization starts with "APIAuth-HMAC-SHA256 ", which is 20 characters, so the replacement
    // at offset 20 hits the access id. The two date cases put the tolerance between 14 and 16
    // minutes. kNow falls on a Sunday, so writing "Mon" contradicts the rest of the date. Rows
    // that sign again do so because a plain edit of the body would stop at the Content-MD5 check.
    const std::vector<ValidationCase> cases{
        {"registered receipt", [](auto&) {}, 200, ""},
        {"signed with another secret",
         [](auto& r) { r = signed_by_station(body_for("receipt-0001"), "another-secret"); }, 401,
         "signature does not match"},
        {"body changed after signing", [](auto& r) { r.body = body_for("receipt-0003"); }, 401,
         "Content-MD5 does not match the body"},
        {"digest and body changed, signature kept",
         [](auto& r) {
             // The new digest fits the new body, so the Content-MD5 check passes and the old
             // signature is what gives the change away.
             const auto other = signed_by_station(body_for("receipt-0003"), kSecret);
             r.body = other.body;
             r.content_md5 = other.content_md5;
         },
         401, "signature does not match"},
        {"another access id", [](auto& r) { r.authorization.replace(20, 5, "other"); }, 401,
         "unknown access id"},
        {"no authorization", [](auto& r) { r.authorization.clear(); }, 401,
         "no APIAuth-HMAC-SHA256 authorization"},
        {"date sixteen minutes old",
         [](auto& r) { r = signed_by_station(body_for("receipt-0001"), kSecret, kNow - 16 * 60); },
         401, "Date too far from the service's time"},
        {"date fourteen minutes ahead",
         [](auto& r) { r = signed_by_station(body_for("receipt-0001"), kSecret, kNow + 14 * 60); },
         200, ""},
        {"weekday that does not match the date", [](auto& r) { r.date.replace(0, 3, "Mon"); }, 401,
         "missing or malformed Date"},
        {"receipt the scenario refuses",
         [](auto& r) { r = signed_by_station(body_for("receipt-0002"), kSecret); }, 403,
         "receipt refused"},
        {"receipt nobody registered",
         [](auto& r) { r = signed_by_station(body_for("receipt-9999"), kSecret); }, 403,
         "unknown receipt"},
        {"empty receipt", [](auto& r) { r = signed_by_station(body_for(""), kSecret); }, 403,
         "unknown receipt"},
        {"hardware id of 32 digits",
         [](auto& r) {
             // 'A' is a valid digit, so the length of 32 is the one thing wrong here.
             r = signed_by_station(body_for("receipt-0001", std::string(32, 'A')), kSecret);
         },
         400, "hardware_id is not 45 upper-case hexadecimal digits"},
        {"lower-case hardware id",
         [](auto& r) {
             // The length is right at 45, so this row fails on letter case alone.
             r = signed_by_station(body_for("receipt-0001", std::string(45, 'a')), kSecret);
         },
         400, "hardware_id is not 45 upper-case hexadecimal digits"},
        {"not JSON", [](auto& r) { r = signed_by_station("{", kSecret); }, 400, "expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Signed anew in each round, so one case's change cannot leak into the next.
        auto request = signed_by_station(body_for("receipt-0001"), kSecret);
        c.change(request);
        // The service's time is passed in, which keeps the date cases independent of the wall
        // clock.
        const auto answer = services::check_validation_request(request, rules(), kNow);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        // Refusals carry JSON as well, so the body is parsed before the status is looked at.
        const auto body = nlohmann::json::parse(answer.body);
        if (c.status == 200) {
            EXPECT_EQ(body, nlohmann::json({{"valid", true}}));
        } else {
            EXPECT_EQ(body["valid"], false);
            // A prefix is enough because some reasons go on with details; the "not JSON" row
            // checks just the word "expected".
            EXPECT_TRUE(body["reason"].get<std::string>().starts_with(c.reason)) << answer.body;
        }
    }
}

// Lists one level, in no defined order, so the tests use it for a count or for a folder that holds
// a single file.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    return files;
}

// Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
// cannot be opened reads as an empty string, so callers that compare two files must also rule out
// emptiness.
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BenchReportService, KeepsEachReportOnceAsAPrivateFile) {
    TempFolder folder;
    services::ReportKeeper keeper(folder.path(), "key");
    const std::string report = R"({"report_type":"nyra","contents":{}})";

    // The arguments are the function key, the report's identifier, its body and the time of
    // receipt; the last three all show up in what is kept.
    const auto first = keeper.receive("key", "0b8e6c1c-5ad1-4a43-9d4c-6f2f3b0c9a11", report, kNow);
    EXPECT_EQ(first.status, 200);
    auto files = files_in(folder.path());
    // ASSERT, since the lines below index the first file.
    ASSERT_EQ(files.size(), 1u);
    // The name is built from kNow in UTC with hyphens for the colons, then the report_type, then
    // the identifier.
    EXPECT_EQ(files[0].filename(),
              "2026-12-13T22-55-52Z_nyra_0b8e6c1c-5ad1-4a43-9d4c-6f2f3b0c9a11.json");
    EXPECT_EQ(read_text(files[0]), report);
    EXPECT_EQ(nyra_test_support::others_may_read(files[0]), false);
    const auto answer = nlohmann::json::parse(first.body);
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["report_id"], "0b8e6c1c-5ad1-4a43-9d4c-6f2f3b0c9a11");

    // The same report again (its answer was lost, say): the first answer, nothing kept twice.
    EXPECT_EQ(keeper.receive("key", "0b8e6c1c-5ad1-4a43-9d4c-6f2f3b0c9a11", report, kNow + 5),
              first);
    // Without a key every report is a new one.
    EXPECT_EQ(keeper.receive("key", "", report, kNow).status, 200);
    // Same body and same second as the report before, yet a file of its own, so the time in the
    // name cannot be all that tells two keyless reports apart.
    EXPECT_EQ(keeper.receive("key", "", report, kNow).status, 200);
    // One file for the identified report, sent twice, and two for the reports without an
    // identifier.
    EXPECT_EQ(files_in(folder.path()).size(), 3u);
}

TEST(BenchReportService, RefusesWhatTheMakersServiceWouldRefuse) {
    struct Case {
        const char* name;
        std::string function_key;
        std::string id;
        std::string body;
        int status;
    };
    const std::string report = R"({"report_type":"sysinfo"})";
    // The identifier ends up in a file name, hence the rows with a path and with 65 characters.
    // "[1]" is valid JSON but no object, so it has no place for a report_type.
    const std::vector<Case> cases{
        {"wrong function key", "kez", "", report, 401},
        {"no function key", "", "", report, 401},
        {"identifier that names a path", "key", "../../etc/passwd", report, 400},
        {"identifier of 65 characters", "key", std::string(65, 'a'), report, 400},
        {"not JSON", "key", "", "{", 400},
        {"no report type", "key", "", R"({"contents":{}})", 400},
        {"a list", "key", "", "[1]", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder in each round lets the check for emptiness speak for this case alone.
        TempFolder folder;
        services::ReportKeeper keeper(folder.path(), "key");
        EXPECT_EQ(keeper.receive(c.function_key, c.id, c.body, kNow).status, c.status);
        // A refusal must also leave nothing on disk, not just answer with an error status.
        EXPECT_TRUE(files_in(folder.path()).empty());
    }
}

// Makes a new lookup per call because each quask::Client takes ownership of its own. The address
// is the one given in the unit's parameters, so the result does not hang on the network cards of
// the machine running the test.
class FixedMac {
  public:
    static std::unique_ptr<quask::MacAddressLookup> lookup() {
        return std::make_unique<quask::FixedMacAddressLookup>(
            quask::MacAddress{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F});
    }
};

TEST(BenchServicesOnLoopback, TheStationsClientsAreAnsweredOverHttp) {
    TempFolder folder;
    services::ServicesOptions options;
    // The test does not create this subfolder; the report posted below has to land in it all the
    // same.
    options.received_reports = folder.path() / "received";
    options.rules.registered_receipts = {"receipt-0001"};
    auto started = services::BenchServices::start(options);
    ASSERT_TRUE(started.has_value()) << started.error();
    // A reference into what started owns, so started has to outlive the clients below.
    const auto& bench = **started;
    EXPECT_TRUE(bench.base_url().starts_with("http://127.0.0.1:"));
    EXPECT_EQ(bench.secret().size(), 88u);
    // 56 characters are what 42 bytes make in Base64.
    EXPECT_EQ(bench.function_key().size(), 56u);
    EXPECT_EQ(bench.access_id().size(), 22u);

    // A unit the service should accept: 45 digits of hardware id, the receipt registered above and
    // the address FixedMac reports.
    const quask::Parameters unit{{"N/A", "0A:1B:2C:3D:4E:5F", "TBD"},
                                 {kHardwareId + "1", std::string("receipt-0001")}};
    quask::Client genuine({bench.base_url(), {bench.access_id(), bench.secret()}},
                          std::make_unique<orvik_http::SystemHttpPost>(), FixedMac::lookup());
    EXPECT_TRUE(genuine.validate(unit).has_value());
    // Same unit and same access id with a different secret, so the signature alone separates this
    // client from the genuine one.
    quask::Client impostor({bench.base_url(), {bench.access_id(), "not-the-bench-secret"}},
                           std::make_unique<orvik_http::SystemHttpPost>(), FixedMac::lookup());
    const auto refused = impostor.validate(unit);
    ASSERT_FALSE(refused.has_value());
    // The service's refusal has to arrive as a verdict on the unit, not as a failed connection.
    EXPECT_EQ(refused.error().kind, quask::ValidationError::Kind::InvalidNyra);

    orvik_http::SystemHttpPost http;
    // The function key and the report's identifier travel as headers here; they are the first two
    // arguments of receive() in the tests above.
    const auto posted = http.post({bench.base_url() + "/api/reports",
                                   {{"Content-Type", "application/json"},
                                    {"x-functions-key", bench.function_key()},
                                    {"Idempotency-Key", "abc-1"}},
                                   R"({"report_type":"nyra"})"});
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(posted->status, 200);
    const auto kept = files_in(bench.received_reports());
    ASSERT_EQ(kept.size(), 1u);
    // The time in front is left out of the comparison, since this service runs on the current time
    // and not on kNow.
    EXPECT_TRUE(kept[0].filename().string().ends_with("_nyra_abc-1.json"));
}

// Both are started from the same options and run side by side, so any difference between them
// comes from start() itself.
TEST(BenchServicesOnLoopback, EachProcessHasCredentialsOfItsOwn) {
    TempFolder folder;
    services::ServicesOptions options;
    options.received_reports = folder.path();
    auto one = services::BenchServices::start(options);
    auto two = services::BenchServices::start(options);
    ASSERT_TRUE(one && two);
    EXPECT_NE((*one)->secret(), (*two)->secret());
    EXPECT_NE((*one)->function_key(), (*two)->function_key());
    EXPECT_NE((*one)->port(), (*two)->port());
}

TEST(BenchImages, AreTheFixturesAndAreWrittenWhole) {
    TempFolder folder;
    ASSERT_TRUE(services::write_bench_images(folder.path() / "firmware").has_value());
    // The hdmi and mdp images are the same container under two names; usbc has a fixture of its
    // own.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"nyra-usbc-2_5_3_40000.fw", "usbc-update.fw"},
        {"nyra-hdmi-2_5_3_40000.fw", "ddc-update-container.fw"},
        {"nyra-mdp-2_5_3_40000.fw", "ddc-update-container.fw"}};
    for (const auto& [name, fixture] : expected) {
        SCOPED_TRACE(name);
        const auto written = read_text(folder.path() / "firmware" / name);
        // Two files that could not be read would both be empty and compare equal, so this check
        // comes first.
        EXPECT_FALSE(written.empty());
        EXPECT_EQ(written, read_text(std::filesystem::path(NYRA_FIXTURE_DIR) / fixture));
    }
    // Exactly the three images, so no partial or temporary file may stay behind.
    EXPECT_EQ(files_in(folder.path() / "firmware").size(), 3u);
    // A damaged image is put right at the next start.
    std::ofstream(folder.path() / "firmware" / "nyra-usbc-2_5_3_40000.fw") << "cut short";
    // The stream above was a temporary and closed at the end of its statement, so the nine bytes
    // are on disk before the images are written again.
    ASSERT_TRUE(services::write_bench_images(folder.path() / "firmware").has_value());
    EXPECT_EQ(read_text(folder.path() / "firmware" / "nyra-usbc-2_5_3_40000.fw"),
              read_text(std::filesystem::path(NYRA_FIXTURE_DIR) / "usbc-update.fw"));
}

}  // namespace
