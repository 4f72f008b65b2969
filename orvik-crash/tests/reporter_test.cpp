#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "collector.hpp"
#include "nyra_test_support/private_files.hpp"
#include "orvik_core/panic.hpp"
#include "orvik_crash/crash.hpp"
#include "orvik_logger/logger.hpp"
#include "signal_handler.hpp"

namespace fs = std::filesystem;
namespace crash = orvik_crash;
using crash::testing::ClosedPort;
using crash::testing::Collector;
using crash::testing::Envelope;
using crash::testing::files_ending_with;
using crash::testing::parse_envelope;
using crash::testing::TempFolder;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

std::string loopback_dsn(int port) {
    return fmt::format("http://{}@127.0.0.1:{}/42", kKey, port);
}

using crash::detail::current_crash_handler;

class CrashReporting : public testing::Test {
  protected:
    void TearDown() override {
        guard_.reset();
        orvik_core::set_panic_hook(nullptr);
    }

    crash::Options options(std::string dsn) const {
        return {std::move(dsn), "0.21.8", "resources/crash_handler", database_};
    }

    void start(std::string dsn) {
        auto guard =
            crash::init(options(std::move(dsn)), std::make_shared<crash::SystemHttpPost>());
        ASSERT_TRUE(guard.has_value()) << debug(guard.error());
        guard_.emplace(std::move(*guard));
    }
    void start() { start(loopback_dsn(collector_.port())); }

    Envelope envelope_at(std::size_t index) {
        Envelope out;
        const auto received = collector_.received();
        EXPECT_LT(index, received.size());
        if (index < received.size())
            parse_envelope(received[index].body, loopback_dsn(collector_.port()), out);
        return out;
    }

    std::vector<fs::path> event_files() const { return files_ending_with(database_, ".event"); }

    TempFolder root_;
    fs::path database_ = root_.path() / "resources" / "crash-db";
    Collector collector_;
    std::optional<crash::ShutdownGuard> guard_;
};

TEST_F(CrashReporting, APanicSendsOneEnvelopeWithMessagePlaceTagsAndUser) {
    ASSERT_NO_FATAL_FAILURE(start());
    crash::set_tag("app_name", "Nyra Integrity");
    crash::set_tag("locale", "German");
    crash::set_tag("locale", "English");
    crash::set_user(
        {"5b0c4a4e-3c52-4f43-9d38-0d7ac2a4f00e", "Ada Operator", "ada@example.com", "{{auto}}"});
    crash::install_panic_hook();

    bool unwound = false;
    const unsigned panic_line = __LINE__ + 2;
    try {
        orvik_core::panic("Testing panic crash");
    } catch (const orvik_core::Panic&) {
        unwound = true;
    }
    EXPECT_TRUE(unwound);

    const auto received = collector_.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, "/api/42/envelope/");
    EXPECT_EQ(received[0].auth, fmt::format("Sentry sentry_version=7, sentry_key={}, "
                                            "sentry_client=orvik-crash/0.1",
                                            kKey));
    EXPECT_EQ(received[0].content_type, "application/x-sentry-envelope");

    Envelope env;
    ASSERT_NO_FATAL_FAILURE(parse_envelope(received[0].body, loopback_dsn(collector_.port()), env));
    auto& event = env.event;  // non-const: a missing member reads as null
    EXPECT_EQ(event["platform"], "native");
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], "0.21.8");
    EXPECT_EQ(event["tags"],
              nlohmann::json({{"app_name", "Nyra Integrity"}, {"locale", "English"}}));
    EXPECT_EQ(event["user"], nlohmann::json({{"id", "5b0c4a4e-3c52-4f43-9d38-0d7ac2a4f00e"},
                                             {"username", "Ada Operator"},
                                             {"email", "ada@example.com"},
                                             {"ip_address", "{{auto}}"}}));
    EXPECT_EQ(event["message"]["formatted"], "Testing panic crash");
    auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["value"], "Testing panic crash");
    auto& frame = exception["stacktrace"]["frames"][0];
    EXPECT_THAT(frame["filename"].get<std::string>(), EndsWith("reporter_test.cpp"));
    EXPECT_EQ(frame["lineno"], panic_line);
    EXPECT_TRUE(event["timestamp"].is_string());
    EXPECT_TRUE(event_files().empty()) << "a sent event leaves no file";
}

TEST_F(CrashReporting, EachEventGetsItsOwnId) {
    ASSERT_NO_FATAL_FAILURE(start());
    crash::capture_panic("first", "a.cpp", 1);
    crash::capture_panic("second", "b.cpp", 2);
    ASSERT_EQ(collector_.received().size(), 2u);
    auto first = envelope_at(0);
    auto second = envelope_at(1);
    EXPECT_NE(first.header["event_id"], second.header["event_id"]);
    EXPECT_EQ(second.event["culprit"], "b.cpp:2");
    EXPECT_FALSE(first.event.contains("user")) << "no user was set";
}

TEST_F(CrashReporting, AnEmptyDsnDisablesReportingQuietly) {
    orvik_logger::ScopedCapture capture;
    const auto previous = current_crash_handler();
    auto guard = crash::init(options(""), nullptr);
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error().kind, crash::InitError::Kind::Disabled);

    crash::set_tag("app_name", "Nyra Integrity");
    crash::capture_panic("Testing panic crash", "x.cpp", 1);
    EXPECT_TRUE(collector_.received().empty());
    EXPECT_FALSE(fs::exists(database_));
    EXPECT_EQ(current_crash_handler(), previous);
    for (const auto& line : capture.lines())
        EXPECT_GT(line.level, orvik_logger::Level::Warn) << line.message;
}

class InitWithMalformedDsn : public CrashReporting,
                             public testing::WithParamInterface<std::string> {};

TEST_P(InitWithMalformedDsn, FailsCleanlyWithoutShowingTheKey) {
    orvik_logger::ScopedCapture capture;
    const auto previous = current_crash_handler();
    auto guard = crash::init(options(GetParam()), nullptr);
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error().kind, crash::InitError::Kind::InvalidDsn);
    EXPECT_THAT(to_string(guard.error()), Not(HasSubstr(kKey)));
    EXPECT_THAT(debug(guard.error()), Not(HasSubstr(kKey)));
    for (const auto& line : capture.lines()) EXPECT_THAT(line.message, Not(HasSubstr(kKey)));
    EXPECT_EQ(current_crash_handler(), previous);
    EXPECT_FALSE(fs::exists(database_));

    crash::capture_panic("Testing panic crash", "x.cpp", 1);
    EXPECT_TRUE(collector_.received().empty());
    // Nothing is left half-started: a good DSN works afterwards.
    ASSERT_NO_FATAL_FAILURE(start());
}

INSTANTIATE_TEST_SUITE_P(Crash, InitWithMalformedDsn,
                         testing::Values(std::string("https://crash.example.com/42"),
                                         fmt::format("http://{}@crash.example.com/42", kKey),
                                         fmt::format("https://{}@crash.example.com", kKey),
                                         fmt::format("https://{}@crash.example.com:99999/4",
                                                     kKey)));

TEST_F(CrashReporting, ASecondInitWhileRunningIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto second = crash::init(options(loopback_dsn(collector_.port())), nullptr);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, crash::InitError::Kind::AlreadyInitialised);
    crash::capture_panic("still reporting", "x.cpp", 1);
    EXPECT_EQ(collector_.received().size(), 1u);
}

TEST_F(CrashReporting, ShutdownPutsBackTheCrashHandlerFoundAndStopsReporting) {
    const auto before = current_crash_handler();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_NE(current_crash_handler(), before);
    guard_.reset();
    EXPECT_EQ(current_crash_handler(), before);

    crash::capture_panic("after shutdown", "x.cpp", 1);
    EXPECT_TRUE(collector_.received().empty());
}

// ---- events that could not be sent

TEST_F(CrashReporting, AnUnsentPanicIsRetriedAtShutdown) {
    collector_.answer_with(503);
    ASSERT_NO_FATAL_FAILURE(start());
    crash::capture_panic("Testing panic crash", "x.cpp", 7);
    ASSERT_EQ(collector_.received().size(), 1u);
    const auto files = event_files();
    ASSERT_EQ(files.size(), 1u) << "the unsent event is kept on disk";
    EXPECT_EQ(nyra_test_support::others_may_read(files[0]), false)
        << "event files name the operator";

    collector_.answer_with(200);
    guard_.reset();
    ASSERT_EQ(collector_.received().size(), 2u);
    EXPECT_EQ(envelope_at(1).header["event_id"], envelope_at(0).header["event_id"]);
    EXPECT_TRUE(event_files().empty());
}

TEST_F(CrashReporting, APanicTheServiceCannotBeReachedForIsSentByTheNextStart) {
    {
        ClosedPort closed;
        ASSERT_NO_FATAL_FAILURE(start(loopback_dsn(closed.port())));
        crash::capture_panic("Testing panic crash", "x.cpp", 7);
        guard_.reset();  // the retry fails too
    }
    const auto files = event_files();
    ASSERT_EQ(files.size(), 1u);
    const auto kept_id = files[0].stem().string();

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(collector_.received().size(), 1u);
    auto env = envelope_at(0);
    EXPECT_EQ(env.header["event_id"], kept_id);
    EXPECT_EQ(env.event["message"]["formatted"], "Testing panic crash");
    EXPECT_TRUE(event_files().empty());
}

// ---- event files left by an earlier run

std::string stored_event(const std::string& id, const std::string& message) {
    return nlohmann::json({{"event_id", id},
                           {"platform", "native"},
                           {"level", "fatal"},
                           {"timestamp", 1714566645.5},
                           {"message", {{"formatted", message}}}})
        .dump();
}

struct PendingCase {
    int status;
    std::size_t requests;  // of the two files
    bool kept;
};

void PrintTo(const PendingCase& c, std::ostream* os) {
    *os << "HTTP " << c.status;
}

class PendingEventFiles : public CrashReporting, public testing::WithParamInterface<PendingCase> {};

TEST_P(PendingEventFiles, AreSentAtInitAndRemovedUnlessTheServiceFailed) {
    const auto& c = GetParam();
    fs::create_directories(database_);
    const std::string ids[] = {"0a0a0a0a0a0a4a0a8a0a0a0a0a0a0a0a",
                               "0b0b0b0b0b0b4b0b8b0b0b0b0b0b0b0b"};
    for (const auto& id : ids)
        std::ofstream(database_ / (id + ".event")) << stored_event(id, "left by " + id);
    std::ofstream(database_ / "notes.txt") << "not an event";

    collector_.answer_with(c.status);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(collector_.received().size(), c.requests);
    auto first = envelope_at(0);
    EXPECT_EQ(first.header["event_id"], ids[0]);
    EXPECT_EQ(first.payload, stored_event(ids[0], "left by " + ids[0])) << "sent as stored";
    EXPECT_EQ(event_files().size(), c.kept ? 2u : 0u);
    EXPECT_TRUE(fs::exists(database_ / "notes.txt"));
}

INSTANTIATE_TEST_SUITE_P(Crash, PendingEventFiles,
                         testing::Values(PendingCase{200, 2, false},  // taken: removed
                                         PendingCase{202, 2, false},
                                         PendingCase{400, 2, false},  // refused for good: dropped
                                         PendingCase{413, 2, false},
                                         PendingCase{429, 1, true},  // later: kept, stop trying
                                         PendingCase{503, 1, true}));

TEST_F(CrashReporting, UnreadableEventFilesAreDiscardedUnsent) {
    fs::create_directories(database_);
    std::ofstream(database_ / "a.event") << R"({"event_id": "not-an-id", "level": "fatal"})";
    std::ofstream(database_ / "b.event") << R"({"event_id": "0a0a0a0a0a0a4a0a8a0a)";
    std::ofstream(database_ / "c.event") << "[]";
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(collector_.received().empty());
    EXPECT_TRUE(event_files().empty());
}

TEST_F(CrashReporting, AnUncreatableDatabaseFolderStillReportsPanics) {
    std::ofstream(root_.path() / "blocker") << "a file";
    database_ = root_.path() / "blocker" / "db";
    const auto handler_before = current_crash_handler();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(current_crash_handler(), handler_before) << "nowhere to record a crash";
    crash::capture_panic("Testing panic crash", "x.cpp", 1);
    EXPECT_EQ(collector_.received().size(), 1u);
}

}  // namespace
