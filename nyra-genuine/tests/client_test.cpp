// Full exchanges with a validation service on 127.0.0.1 (HTTPS on Linux, plain HTTP on Windows).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "nyra_genuine/quask.hpp"
#include "orvik_logger/logger.hpp"
#include "service.hpp"

namespace nyra_genuine::quask {
namespace {

using namespace std::chrono_literals;
using orvik_logger::Level;
using orvik_logger::ScopedCapture;
using testing::LoopbackPort;
using testing::ValidationService;

// The fixture's service and its clients share this key, so a request signed with it gets the
// verdict "ok". The leak test also cuts 16 characters off each end of it, so it has to stay at
// least that long.
constexpr const char* kSecret =
    "service-secret-for-tests-only-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstu";
constexpr const char* kAccessId = "com.nyra.bench.station";
// Signing time of the clients built with fixed_clock(). The Date header expected in the tests is
// this instant written out, so the two change together.
constexpr std::int64_t kNow = 1797202552;  // Sun, 13 Dec 2026 22:55:52 GMT
// Compared byte for byte with what the service received, so member order and the absence of spaces
// count. The hardware_id is hardware_id(500): 500 is 0x1F4, padded with zeros to 45 digits.
constexpr const char* kExpectedBody =
    R"({"computer":{"hardware_uuid":"N/A","mac_address":"0A:1B:2C:3D:4E:5F",)"
    R"("serial_number":"TBD"},"nyra_device":{"hardware_id":)"
    R"("0000000000000000000000000000000000000000001F4","receipt":""}})";
// The same six bytes appear as text in kExpectedBody.
const MacAddress kMac{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

// Returns the same instant on every call, which makes the Date header, and the signature that
// covers it, repeatable.
UtcClock fixed_clock() {
    return [] { return UtcTime{std::chrono::seconds(kNow)}; };
}

// Gives each test its own certificate and running service, so the requests in received() come from
// that test alone. Tests set the answer on service_, build a client with client(), let
// parameters() fill in the body and then compare the result, the captured log and what the service
// received.
class ValidationExchange : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so tests may use service_ without
    // checking it again.
    void SetUp() override {
        service_ = std::make_unique<ValidationService>(certificate_, kAccessId, kSecret);
        ASSERT_TRUE(service_->running());
    }

    /// A client of the test service that trusts its certificate.
    Client client(std::string base_url = {}, std::string secret = kSecret,
                  std::unique_ptr<orvik_http::HttpPost> http = nullptr,
                  std::expected<MacAddress, MacLookupError> mac = kMac) {
        // An empty URL stands for the fixture's service. A client that really has no URL therefore
        // cannot come from this helper; the test for missing settings constructs Client itself.
        if (base_url.empty()) base_url = service_->base_url();
        // A null transport stands for the default one, given the test certificate's authority
        // file. Tests pass their own for short time-outs or a different set of authorities.
        if (!http) http = make_service_http(certificate_.ca_file());
        // The lookup is given either an address or an error, so the outcome does not depend on the
        // network adapters of the machine running the test.
        return Client(ServiceConfig{base_url, Credentials{kAccessId, std::move(secret)}},
                      std::move(http), std::make_unique<FixedMacAddressLookup>(mac), fixed_clock());
    }

    /// Parameters the way the genuineness test builds them.
    static Parameters parameters(Client& c) {
        // The check is EXPECT because ASSERT needs a function returning void. After a failed
        // lookup the default ComputerParameters are used, and the test goes on with the failure
        // recorded.
        auto computer = c.computer_parameters();
        EXPECT_TRUE(computer);
        return Parameters{computer.value_or(ComputerParameters{}),
                          NyraParameters{hardware_id(500), std::string()}};
    }

    // The caller always gets the same kind and text, whether the service refused the unit or never
    // answered; the difference is visible only in the log. A failed ASSERT leaves this helper, not
    // the test that called it.
    static void expect_invalid(const std::expected<void, ValidationError>& result) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ValidationError::Kind::InvalidNyra);
        EXPECT_EQ(to_string(result.error()), "Nyra reported invalid from server");
    }

    // Declared before service_, so it is destroyed after the service that was constructed with it.
    testing::LoopbackCertificate certificate_;
    std::unique_ptr<ValidationService> service_;
};

// A 2xx status alone decides acceptance. The cases vary the body from JSON over nothing at all to
// HTML and text with a line break, and none of them changes the result.
TEST_F(ValidationExchange, AcceptedWhateverTheAnswerBody) {
    const struct {
        const char* name;
        int status;
        std::string body;
        std::string content_type;
    } cases[] = {
        {"json", 200, R"({"valid":true})", "application/json"},
        {"empty", 204, "", "application/json"},
        {"not_json", 200, "<html>ok</html>", "text/html"},
        {"created", 201, "accepted\nsecond line", "text/plain"},
    };
    // The service outlives the iterations while client and capture are new in each, so the
    // requests add up to the four that are checked after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->answer_with(c.status, c.body, c.content_type);
        ScopedCapture capture;
        auto validator = client();
        const auto result = validator.validate(parameters(validator));
        ASSERT_TRUE(result) << debug(result.error());
        // Line breaks in an answer do not break the log line.
        std::string logged = c.body;
        // Builds the expected log text: a line feed becomes a backslash and the letter n. In
        // "accepted\nsecond line" the break at index 8 is replaced, and the search resumes at 8,
        // where the inserted text holds no line feed, so the loop ends.
        for (auto at = logged.find('\n'); at != std::string::npos; at = logged.find('\n', at))
            logged.replace(at, 1, "\\n");
        EXPECT_TRUE(capture.contains(kLogTarget, Level::Trace, "Valid nyra: " + logged));
    }

    const auto received = service_->received();
    ASSERT_EQ(received.size(), 4u);
    for (const auto& r : received) {
        // The service recomputes Content-MD5 and the signature from the request as received, so
        // "ok" covers both.
        EXPECT_EQ(r.verdict, "ok");
        EXPECT_EQ(r.path, "/api/v1/validation");
        EXPECT_EQ(r.body, kExpectedBody);
        EXPECT_EQ(r.accept, "application/json");
        EXPECT_EQ(r.content_type, "application/json");
        EXPECT_EQ(r.date, "Sun, 13 Dec 2026 22:55:52 GMT");
    }
}

// The only test here that goes through Client::from_settings. It gets neither the fixed clock nor
// the fixed address, so it compares with a second system lookup and leaves the Date header alone.
TEST_F(ValidationExchange, ClientFromSettingsUsesTheStationsServiceAndMacAddress) {
    nyra::settings::Settings settings;
    settings.validation_base_url = service_->base_url();
    settings.validation_access_id = kAccessId;
    settings.validation_secret = kSecret;
    auto validator = Client::from_settings(settings, certificate_.ca_file());
    const auto computer = validator.computer_parameters();
    // Without an adapter address there is nothing to send, which is a property of the machine and
    // not a failure.
    if (!computer) GTEST_SKIP() << "this machine has no MAC address";
    const auto system_mac = system_mac_address_lookup()->mac_address();
    ASSERT_TRUE(system_mac);
    EXPECT_EQ(computer->mac_address, format_mac_address(*system_mac));

    ASSERT_TRUE(validator.validate({*computer, {hardware_id(1), "receipt"}}));
    const auto received = service_->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].verdict, "ok");
    // Searches for the member with its quotes and name, so the address has to be the value of
    // mac_address and not just occur somewhere in the body.
    EXPECT_NE(received[0].body.find(R"("mac_address":")" + computer->mac_address + '"'),
              std::string::npos)
        << received[0].body;
}

// The service puts the path it received into its own canonical string. The verdict "ok" therefore
// shows that the client signed "/tenant/quask/api/v1/validation" and not just the fixed part at
// the end.
TEST_F(ValidationExchange, BaseUrlWithAPathIsSignedWithThatPath) {
    auto validator = client(service_->base_url("/tenant/quask"));
    ASSERT_TRUE(validator.validate(parameters(validator)));
    const auto received = service_->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, "/tenant/quask/api/v1/validation");
    EXPECT_EQ(received[0].verdict, "ok");
}

// Each status outside 2xx gives the same InvalidNyra result, and the log line carries status and
// body.
TEST_F(ValidationExchange, RejectingStatusesAreInvalidWithStatusAndBodyLogged) {
    const struct {
        int status;
        const char* body;
    } cases[] = {
        {401, R"({"error":"unknown unit"})"},
        {403, "forbidden"},
        {404, ""},
        {500, "internal error"},
        // Redirects are not followed: the service never judged the unit.
        {302, "moved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        service_->answer_with(c.status, c.body);
        ScopedCapture capture;
        auto validator = client();
        expect_invalid(validator.validate(parameters(validator)));
        // The space after the status is there for an empty body too: the 404 case expects the line
        // to end in "404 ".
        EXPECT_TRUE(
            capture.contains(kLogTarget, Level::Error,
                             "Error validating nyra: " + std::to_string(c.status) + " " + c.body));
        EXPECT_FALSE(capture.contains_text("Valid nyra"));
    }
}

// The access identifier stays right and only the key differs. The request thus passes the
// Content-MD5 and identifier checks and fails at the last one, the signature.
TEST_F(ValidationExchange, WrongSecretIsRefusedByTheService) {
    ScopedCapture capture;
    auto validator = client({}, std::string(kSecret) + "!");
    expect_invalid(validator.validate(parameters(validator)));
    ASSERT_EQ(service_->received().size(), 1u);
    EXPECT_EQ(service_->received()[0].verdict, "signature mismatch");
    // The logged body is the JSON that the service builds around its verdict, not an answer chosen
    // with answer_with.
    EXPECT_TRUE(capture.contains(kLogTarget, Level::Error,
                                 R"(Error validating nyra: 401 {"error":"signature mismatch"})"));
}

// Posts through the transport directly, because Client::validate signs the body it sends and
// leaves no room for a change in between.
TEST_F(ValidationExchange, BodyChangedAfterSigningIsRefused) {
    const Credentials credentials{kAccessId, kSecret};
    orvik_http::SystemHttpPost http({2s, 5s}, certificate_.ca_file());

    auto tampered = signed_request(service_->base_url(), kExpectedBody, credentials,
                                   UtcTime{std::chrono::seconds(kNow)});
    ASSERT_TRUE(tampered);
    // Turns the identifier's ending 1F4 into 2F4. The length stays the same and the headers still
    // describe the old body, so Content-MD5 is the first check to fail.
    tampered->body[tampered->body.find("1F4")] = '2';  // another unit's identifier
    const auto first = http.post(*tampered);
    ASSERT_TRUE(first) << to_string(first.error());
    // A refusal is still a completed exchange: post() returns a response with status 401, not a
    // transport error.
    EXPECT_EQ(first->status, 401);

    // Fixing Content-MD5 as well does not help: it is covered by the signature.
    auto refreshed = *tampered;
    // Index 3 is Content-MD5 in the fixed header order Accept, Content-Type, Date, Content-MD5,
    // Authorization. The new digest passes the first check, but it is also part of the canonical
    // string, so the old signature no longer fits.
    refreshed.headers[3].second = testing::service_md5(refreshed.body);
    const auto second = http.post(refreshed);
    ASSERT_TRUE(second) << to_string(second.error());
    EXPECT_EQ(second->status, 401);

    // The untouched request passes, so the refusals are the body's doing.
    auto intact = signed_request(service_->base_url(), kExpectedBody, credentials,
                                 UtcTime{std::chrono::seconds(kNow)});
    ASSERT_TRUE(intact);
    const auto third = http.post(*intact);
    ASSERT_TRUE(third) << to_string(third.error());
    EXPECT_EQ(third->status, 200);

    const auto received = service_->received();
    ASSERT_EQ(received.size(), 3u);
    // The verdicts are in the order of the three posts and tell the two 401 answers apart.
    EXPECT_EQ(received[0].verdict, "Content-MD5 mismatch");
    EXPECT_EQ(received[1].verdict, "signature mismatch");
    EXPECT_EQ(received[2].verdict, "ok");
}

// Covers the two ways of getting no answer: a port that refuses the connection and one that stays
// silent until the time-out. The result is the same as for a rejection, with the transport's error
// text in the log.
TEST_F(ValidationExchange, NoAnswerIsInvalidWithTheTransportErrorLogged) {
    LoopbackPort refusing(LoopbackPort::Mode::Refuse);
    LoopbackPort silent(LoopbackPort::Mode::Silent);
    ASSERT_NE(refusing.port(), 0);
    ASSERT_NE(silent.port(), 0);
    struct {
        const char* name;
        std::string base_url;
        // Null lets client() create the default transport.
        std::unique_ptr<orvik_http::HttpPost> http;
        const char* line;
    } cases[] = {
        {"refused", refusing.base_url(), nullptr,
         "Error validating nyra: Couldn't connect to server"},
        // Short time-outs stand in for the real ones, which a test cannot wait for.
        {"silent", silent.base_url(),
         std::make_unique<orvik_http::SystemHttpPost>(
             orvik_http::SystemHttpPost::Timeouts{200ms, 300ms}, certificate_.ca_file()),
         "Error validating nyra: Timeout was reached"},
    };
    // The reference is not const because the transport, a unique_ptr, is moved out of the case.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapture capture;
        auto validator = client(c.base_url, kSecret, std::move(c.http));
        expect_invalid(validator.validate(parameters(validator)));
        EXPECT_TRUE(capture.contains(kLogTarget, Level::Error, c.line));
    }
    // Both clients were pointed at other ports, so the fixture's own service must have seen
    // nothing.
    EXPECT_TRUE(service_->received().empty());
}

// Both outcomes give the caller the same text, so the log is the only place where an operator can
// tell a refused unit from a service that is down.
TEST_F(ValidationExchange, RejectionAndUnreachableServiceLogDifferently) {
    service_->answer_with(401, "no");
    LoopbackPort refusing(LoopbackPort::Mode::Refuse);
    std::vector<std::string> lines;
    for (const auto& base_url : {service_->base_url(), refusing.base_url()}) {
        ScopedCapture capture;
        auto validator = client(base_url);
        const auto result = validator.validate(parameters(validator));
        ASSERT_FALSE(result);
        EXPECT_EQ(to_string(result.error()), "Nyra reported invalid from server");
        for (const auto& line : capture.lines())
            if (line.level == Level::Error) lines.push_back(line.message);
    }
    // One error line from each failed validation; a second line for either would break the
    // comparison below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0], lines[1]);
}

// The lookup error reaches the caller only as ErrorFetchingComputerInfo with a general text. Its
// reason, such as "Too many open files", goes to the log.
TEST_F(ValidationExchange, ComputerWithoutMacAddressCannotBeValidated) {
    const struct {
        MacLookupError error;
        const char* line;
    } cases[] = {
        {{MacLookupError::Kind::NoAddress, {}},
         "Failed to fetch computer info: no network interface with a hardware address"},
        {{MacLookupError::Kind::LookupFailed, "Too many open files"},
         "Failed to fetch computer info: cannot list network interfaces: Too many open files"},
    };
    for (const auto& c : cases) {
        ScopedCapture capture;
        // The error takes the place of the address in the fixed lookup, so computer_parameters()
        // fails without touching the system.
        auto validator = client({}, kSecret, nullptr, std::unexpected(c.error));
        const auto computer = validator.computer_parameters();
        ASSERT_FALSE(computer);
        EXPECT_EQ(computer.error().kind, ValidationError::Kind::ErrorFetchingComputerInfo);
        EXPECT_EQ(to_string(computer.error()), "Failed to fetch computer info");
        EXPECT_TRUE(capture.contains(kLogTarget, Level::Error, c.line));
    }
    EXPECT_TRUE(service_->received().empty());
}

// Two checks come before sending: the body has to be writable as JSON, and the service URL and
// secret have to be set.
TEST_F(ValidationExchange, NothingIsSentForAnUnwritableBodyOrMissingSettings) {
    auto good = client();
    auto bad_receipt = parameters(good);
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte (those run from 0x80
    // to 0xBF), so the text is not UTF-8.
    bad_receipt.nyra_device.receipt = std::string("\xC3\x28");
    {
        ScopedCapture capture;
        const auto result = good.validate(bad_receipt);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ValidationError::Kind::JsonError);
        EXPECT_TRUE(capture.contains_text("Error serializing to json: "));
    }
    // One setting is missing in each round. The marker "none" stands for an empty URL with a good
    // secret; the second pair uses the service's real URL with an empty secret.
    for (const auto& [base_url, secret] : {std::pair<std::string, std::string>{"none", kSecret},
                                           std::pair<std::string, std::string>{"", ""}}) {
        ScopedCapture capture;
        auto validator = Client(ServiceConfig{base_url == "none" ? "" : service_->base_url(),
                                              Credentials{kAccessId, secret}},
                                make_service_http(certificate_.ca_file()),
                                std::make_unique<FixedMacAddressLookup>(kMac), fixed_clock());
        // Missing settings look like a rejection to the caller; only the log line names the cause.
        expect_invalid(validator.validate(parameters(validator)));
        EXPECT_TRUE(
            capture.contains(kLogTarget, Level::Error,
                             "Error validating nyra: the validation service is not configured"));
    }
    EXPECT_TRUE(service_->received().empty());
}

// Drives one client after another through different outcomes, collects log lines and error texts,
// and searches them all at the end.
TEST_F(ValidationExchange, CredentialsNeverReachLogsOrErrorTexts) {
    ScopedCapture capture;
    std::vector<std::string> texts;
    // Results are not asserted, only their texts kept. The client is taken by value, so each run
    // has a fresh one.
    const auto run = [&](Client validator, const Parameters& p) {
        const auto computer = validator.computer_parameters();
        if (!computer) texts.push_back(to_string(computer.error()) + debug(computer.error()));
        const auto result = validator.validate(p);
        if (!result) texts.push_back(to_string(result.error()) + debug(result.error()));
    };
    // The parameters are built once with a working client, because the run without a MAC address
    // cannot produce its own.
    auto reference = client();
    const auto p = parameters(reference);
    auto bad_receipt = p;
    // The byte 0xFF occurs nowhere in valid UTF-8, so writing the body fails.
    bad_receipt.nyra_device.receipt = std::string("\xFF");
    LoopbackPort refusing(LoopbackPort::Mode::Refuse);

    run(client(), p);  // accepted
    // This answer stays in force for the later runs that reach the service. The wrong secret is
    // refused before the chosen answer is considered.
    service_->answer_with(401, "denied");
    run(client(), p);                                  // rejected
    run(client({}, std::string(kSecret) + "x"), p);    // wrong secret
    run(client(refusing.base_url()), p);               // unreachable
    run(client({}, kSecret, make_service_http()), p);  // the system's authorities only
    run(client(), bad_receipt);                        // body cannot be written
    run(client({}, kSecret, nullptr,
               std::unexpected(MacLookupError{MacLookupError::Kind::NoAddress, {}})),
        p);  // no MAC address

    const auto lines = capture.lines();
    // Guards against an empty search: with no lines captured, the checks below would pass without
    // proving anything.
    ASSERT_GE(lines.size(), 6u);
    const std::string secret = kSecret;
    // The first and last 16 characters are searched as well, so a secret that was cut short in a
    // log line is still found.
    for (const auto& needle : {secret, secret.substr(0, 16), secret.substr(secret.size() - 16),
                               std::string(kAccessId)}) {
        for (const auto& line : lines)
            EXPECT_EQ(line.message.find(needle), std::string::npos) << line.message;
        for (const auto& text : texts) EXPECT_EQ(text.find(needle), std::string::npos) << text;
    }
}

// A service that echoes the request repeats the access identifier and the signature (one that
// shows its own settings, the secret): none of them reaches the log, and the lines around
// them stay.
TEST_F(ValidationExchange, AnswersThatRepeatTheCredentialsLogNoneOfThem) {
    using nyra_test_support::ServiceAnswer;
    using nyra_test_support::ServiceRequest;
    // Runs only for a request whose verdict is "ok", since the service refuses others before it
    // asks the responder. The Authorization value it repeats is therefore a valid signature.
    const auto settings_page = [](const ServiceRequest& r) {
        return ServiceAnswer{403,
                             "access_id=" + std::string(kAccessId) + "\nsecret=" + kSecret +
                                 "\nAuthorization: " + r.header("Authorization"),
                             "text/plain"};
    };
    struct Case {
        const char* name;
        nyra_test_support::LoopbackService::Responder responder;
        // Also encodes the expected outcome: Trace for an accepted request, Error for a rejected
        // one.
        Level level;
        // Ends before the first credential, so it must survive the redaction unchanged. In the
        // settings page that is right after "access_id=".
        std::string line_start;
    };
    const Case cases[] = {
        {"401 echo", nyra_test_support::echo_request(401), Level::Error,
         "Error validating nyra: 401 {"},
        {"403 settings page", settings_page, Level::Error, "Error validating nyra: 403 access_id="},
        {"200 echo", nyra_test_support::echo_request(200), Level::Trace, "Valid nyra: {"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Once set, a responder takes precedence over the chosen answer; each case replaces the
        // one before.
        service_->answer_by(c.responder);
        ScopedCapture capture;
        auto validator = client();
        const auto result = validator.validate(parameters(validator));
        EXPECT_EQ(result.has_value(), c.level == Level::Trace);

        const auto received = service_->received();
        // Requests add up over the cases, so the latest one is at the back.
        ASSERT_FALSE(received.empty());
        ASSERT_EQ(received.back().verdict, "ok");
        const auto& authorization = received.back().authorization;
        // The header has the form "APIAuth-HMAC-SHA256 id:signature". Base64 contains no colon, so
        // the last one marks where the signature starts.
        const std::string signature = authorization.substr(authorization.rfind(':') + 1);
        // 32 bytes make 44 Base64 characters with padding. A very short needle would make the
        // search below meaningless.
        ASSERT_GE(signature.size(), 40u);  // Base64 of 32 bytes
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, c.level);
        EXPECT_TRUE(lines[0].message.starts_with(c.line_start)) << lines[0].message;
        EXPECT_NE(lines[0].message.find("[redacted]"), std::string::npos);
        // The first 8 characters are looked for too, which catches a credential that was only
        // partly replaced.
        for (const std::string& needle : {std::string(kSecret), std::string(kAccessId), signature})
            for (const auto& piece : {needle, needle.substr(0, 8)})
                EXPECT_EQ(lines[0].message.find(piece), std::string::npos)
                    << piece << " in " << lines[0].message;
    }
}

}  // namespace
}  // namespace nyra_genuine::quask
