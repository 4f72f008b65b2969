// The outbox: reports kept as files when their upload fails, sent again oldest first to a real
// report service on loopback, removed only once the service accepted them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "nyra_test_support/read_only.hpp"
#include "orvik_core/file.hpp"
#include "orvik_http/http.hpp"
#include "orvik_logger/logger.hpp"
#include "orvik_reporting/outbox.hpp"
#include "report_service.hpp"

namespace orvik_reporting::outbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvik_logger::Level;
using orvik_report::Delivery;
using orvik_report::ReportClient;
using orvik_report::ReportError;

constexpr const char* kKey = "Zq3vN8xRk2LpW7sYt4HjC6mBd9FgA1eUo5iKr0nXyTcVbQwMzPlOsDhJ";
constexpr const char* kOpenFailed = "Failed to initiate communication with nyra device: gone";

std::string body(const std::string& tag) {
    return R"({"report_type":"nyra","tag":")" + tag + R"("})";
}

// An outbox in a fresh folder whose clock the test moves.
class OutboxTest : public ::testing::Test {
  protected:
    Outbox make(Limits limits = {}) {
        return Outbox(folder_.path() / "outbox", limits, [this] { return now_; });
    }
    ReportClient client(const std::string& base_url) const {
        auto http = std::make_shared<orvik_http::SystemHttpPost>(
            orvik_http::SystemHttpPost::Timeouts{10s, 30s}, service_.ca_file());
        return ReportClient(base_url, kKey, std::move(http));
    }
    std::vector<std::string> received_bodies() const {
        std::vector<std::string> out;
        for (const auto& r : service_.received()) out.push_back(r.body);
        return out;
    }
    std::vector<std::string> bodies(Outbox& outbox) {
        std::vector<std::string> out;
        for (const auto& e : outbox.list().entries) out.push_back(e.body);
        return out;
    }
    void write_file(const std::string& name, const std::string& text) {
        fs::create_directories(folder_.path() / "outbox");
        std::ofstream(folder_.path() / "outbox" / name, std::ios::binary) << text;
    }

    nyra_test_support::TempFolder folder_{"nyra-outbox"};
    Timestamp now_ = Timestamp{} + 1765799112s + 500ms;  // 2025-12-15T11:45:12.5Z
    testing::ReportService service_;
};

TEST_F(OutboxTest, KeptReportsAreSelfDescribingFilesListedOldestFirst) {
    auto outbox = make();
    // Kept out of time order (a clock set back): the listing follows the recorded time.
    now_ += 2s;
    ASSERT_TRUE(outbox.keep("nyra", "", body("late"), "ServerError(\"x\")"));
    now_ -= 1s;
    ASSERT_TRUE(outbox.keep("sysinfo", kOpenFailed, body("error"), "no service"));
    now_ -= 1s;
    ASSERT_TRUE(outbox.keep("nyra", "", body("early"), "refused"));

    const auto listing = outbox.list();
    ASSERT_EQ(listing.entries.size(), 3u);
    EXPECT_TRUE(listing.set_aside.empty());
    EXPECT_EQ(bodies(outbox),
              (std::vector<std::string>{body("early"), body("error"), body("late")}));
    const auto& error = listing.entries[1];
    EXPECT_EQ(error.kind, "sysinfo");
    EXPECT_EQ(error.created, Timestamp{} + 1765799113s + 500ms);
    EXPECT_EQ(error.last, error.created);
    EXPECT_EQ(error.repeats, 1u);
    EXPECT_EQ(error.reason, "no service");
    EXPECT_EQ(error.collapse_key, kOpenFailed);

    // The file alone says what it is, and no temporary file is left behind.
    const auto text =
        orvik_core::read_whole_file(folder_.path() / "outbox" / error.file_name, orvik_core::kMiB);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find(R"("kind": "sysinfo")"), std::string::npos) << *text;
    EXPECT_NE(text->find(R"("created": "2025-12-15T11:45:13.500Z")"), std::string::npos);
    const auto parsed = parse_entry(*text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->body, body("error"));
    for (const auto& e : fs::directory_iterator(folder_.path() / "outbox"))
        EXPECT_EQ(e.path().extension(), ".json") << e.path();
    EXPECT_EQ(outbox.waiting(), 3u);
}

TEST_F(OutboxTest, HalfWrittenTemporaryFileIsNotAWaitingReport) {
    auto outbox = make();
    ASSERT_TRUE(outbox.keep("nyra", "", body("a"), "refused"));
    // What a write cut short leaves: the temporary beside a final name.
    write_file("20251215T114513.000000000Z-nyra-9.json.tmp", R"({"outbox_entry":1,"ki)");
    EXPECT_EQ(outbox.waiting(), 1u);
    const auto listing = outbox.list();
    EXPECT_EQ(listing.entries.size(), 1u);
    EXPECT_TRUE(listing.set_aside.empty());
}

TEST_F(OutboxTest, SendsOldestFirstAndRemovesWhatTheServiceAccepted) {
    auto outbox = make();
    for (const char* tag : {"one", "two", "three"}) {
        ASSERT_TRUE(outbox.keep("nyra", "", body(tag), "refused"));
        now_ += 1s;
    }
    orvik_logger::ScopedCapture capture;
    const auto summary = outbox.send_waiting(client(service_.base_url()));
    EXPECT_EQ(summary.delivered, 3u);
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_EQ(summary.waiting, 0u);
    // Posted byte for byte as they were kept.
    EXPECT_EQ(received_bodies(),
              (std::vector<std::string>{body("one"), body("two"), body("three")}));
    EXPECT_EQ(outbox.waiting(), 0u);
    EXPECT_TRUE(
        capture.contains(kLogTarget, Level::Info, "Sending 3 waiting reports from the outbox"));
}

// A service that is down stops the round (the rest would fare no better and keep their order);
// a service that refuses one report does not hold up the others.
TEST_F(OutboxTest, OutageStopsTheRoundRefusalMovesTheReportAside) {
    testing::ClosedPort closed;
    enum class Expect { Outage, Refusal, Delivery };
    struct Case {
        const char* name;
        int status;  // for the first report; 0: the connection is refused
        std::string answer;
        Expect expect;
    };
    const Case cases[] = {
        {"503", 503, "unavailable", Expect::Outage},
        {"500", 500, "oops", Expect::Outage},
        {"408 time-out", 408, "slow", Expect::Outage},
        {"429 too many", 429, "later", Expect::Outage},
        {"redirect", 302, "", Expect::Outage},
        {"connection refused", 0, "", Expect::Outage},
        {"400", 400, R"({"error":"bad \u0007 report"})", Expect::Refusal},
        {"401", 401, "Unauthorized", Expect::Refusal},
        {"404", 404, "no such route", Expect::Refusal},
        {"422", 422, "unprocessable", Expect::Refusal},
        // Accepted, but the answer does not read: delivered all the same.
        {"2xx unreadable", 200, "<html>ok</html>", Expect::Delivery},
        {"201", 201, R"({"success":true,"report_id":"r-1","details":null})", Expect::Delivery},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nyra_test_support::TempFolder folder("nyra-outbox-case");
        Outbox outbox(folder.path(), {}, [this] { return now_; });
        testing::ReportService service;
        // Only the first report meets the case's answer; the others are accepted.
        service.respond_with([&c](const nyra_test_support::ServiceRequest& r) {
            if (r.body.find("first") != std::string::npos)
                return nyra_test_support::ServiceAnswer{c.status, c.answer};
            return nyra_test_support::ServiceAnswer{200, R"({"success":true,"report_id":"r"})"};
        });
        for (const char* tag : {"first", "second", "third"}) {
            ASSERT_TRUE(outbox.keep("nyra", "", body(tag), "r"));
            now_ += 1s;
        }

        auto http = std::make_shared<orvik_http::SystemHttpPost>(
            orvik_http::SystemHttpPost::Timeouts{10s, 30s}, service.ca_file());
        const ReportClient to(c.status == 0 ? closed.base_url() : service.base_url(), kKey, http);
        const auto summary = outbox.send_waiting(to);
        const auto listing = outbox.list();

        switch (c.expect) {
            case Expect::Outage:
                EXPECT_EQ(service.received().size(), c.status == 0 ? 0u : 1u);
                EXPECT_EQ(summary.delivered, 0u);
                EXPECT_EQ(summary.failed, 1u);
                EXPECT_EQ(summary.waiting, 3u);
                // The failed one keeps its place at the head of the queue, and says why.
                EXPECT_EQ(bodies(outbox),
                          (std::vector<std::string>{body("first"), body("second"), body("third")}));
                EXPECT_NE(listing.entries[0].reason.find("ServerError"), std::string::npos)
                    << listing.entries[0].reason;
                EXPECT_TRUE(listing.refused.empty());
                break;
            case Expect::Refusal:
                EXPECT_EQ(service.received().size(), 3u);
                EXPECT_EQ(summary.delivered, 2u);
                EXPECT_EQ(summary.refused, 1u);
                EXPECT_EQ(summary.waiting, 0u);
                EXPECT_EQ(summary.refused_waiting, 1u);
                ASSERT_EQ(listing.refused.size(), 1u);
                EXPECT_EQ(listing.refused[0].body, body("first"));
                EXPECT_EQ(listing.refused[0].refused_status, c.status);
                // The answer as it may be shown: escaped, never raw control characters.
                EXPECT_NE(
                    listing.refused[0].refused_answer.find(c.answer.substr(0, c.answer.find('\\'))),
                    std::string::npos)
                    << listing.refused[0].refused_answer;
                EXPECT_EQ(listing.refused[0].refused_answer.find('\a'), std::string::npos);
                break;
            case Expect::Delivery:
                EXPECT_EQ(summary.delivered, 3u);
                EXPECT_EQ(summary.waiting, 0u);
                EXPECT_TRUE(listing.refused.empty());
                break;
        }
    }
}

TEST_F(OutboxTest, RefusedReportsAreSentAgainOnlyWhenAsked) {
    auto outbox = make();
    ASSERT_TRUE(outbox.keep("nyra", "", body("bad key"), "r"));
    service_.answer_with(401, "Unauthorized");
    const auto to = client(service_.base_url());
    EXPECT_EQ(outbox.send_waiting(to).refused, 1u);
    // An ordinary round leaves it alone.
    service_.answer_with(200, R"({"success":true,"report_id":"r"})");
    auto summary = outbox.send_waiting(to);
    EXPECT_EQ(summary.delivered, 0u);
    EXPECT_EQ(summary.refused_waiting, 1u);
    EXPECT_EQ(service_.received().size(), 1u);
    // Asked to, it goes out with the same identifier, and is gone from both folders.
    summary = outbox.send_waiting(to, {}, {}, {.retry_refused = true});
    EXPECT_EQ(summary.delivered, 1u);
    EXPECT_EQ(summary.refused_waiting, 0u);
    EXPECT_EQ(summary.waiting, 0u);
    const auto received = service_.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].body, body("bad key"));
    EXPECT_EQ(received[1].idempotency_key, received[0].idempotency_key);
}

// Every attempt of one report carries the identifier it got when first kept, so the service
// can drop a repeat (an answer that came too late, a sender killed after the service stored
// it); different reports never share one.
TEST_F(OutboxTest, EveryAttemptOfAReportCarriesItsOwnIdentifier) {
    auto outbox = make();
    const auto first = outbox.keep("nyra", "", body("one"), "r");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(outbox.keep("nyra", "", body("two"), "r"));
    const auto to = client(service_.base_url());
    service_.answer_with(503, "down");
    EXPECT_EQ(outbox.send_kept(first->file_name, to).fate, Fate::Waiting);
    EXPECT_EQ(outbox.send_waiting(to).failed, 1u);
    service_.answer_with(200, R"({"success":true,"report_id":"r"})");
    EXPECT_EQ(outbox.send_waiting(to).delivered, 2u);

    const auto received = service_.received();
    ASSERT_EQ(received.size(), 4u);
    std::map<std::string, std::set<std::string>> ids;  // body -> identifiers seen
    for (const auto& r : received) ids[r.body].insert(r.idempotency_key);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[body("one")], std::set<std::string>{first->id});
    ASSERT_EQ(ids[body("two")].size(), 1u);
    EXPECT_NE(*ids[body("two")].begin(), first->id);
    EXPECT_EQ(first->id.size(), 36u) << first->id;  // a UUID
}

// A file of the first format (no identifier) is still sent, under its file name.
TEST_F(OutboxTest, FirstFormatEntriesAreStillSent) {
    write_file("20251215T114512.500000000Z-nyra-1.json",
               R"({"outbox_entry":1,"kind":"nyra","created":"2025-12-15T11:45:12.5Z",)"
               R"("last":"2025-12-15T11:45:12.5Z","repeats":1,"reason":"r","collapse_key":"",)"
               R"("body":"{\"report_type\":\"nyra\"}"})");
    auto outbox = make();
    EXPECT_EQ(outbox.send_waiting(client(service_.base_url())).delivered, 1u);
    ASSERT_EQ(service_.received().size(), 1u);
    EXPECT_EQ(service_.received()[0].idempotency_key, "20251215T114512.500000000Z-nyra-1.json");
}

// Two senders (the window's start-up round and `nyra-tool outbox send`) never send the same
// reports side by side: the second waits for the lock a little, then says it is busy.
TEST_F(OutboxTest, OnlyOneSenderAtATime) {
    auto outbox = make();
    const auto kept = outbox.keep("nyra", "", body("one"), "r");
    ASSERT_TRUE(kept.has_value());
    const auto to = client(service_.base_url());
    {
        auto held = try_lock_folder(outbox.folder(), 0ms);
        ASSERT_TRUE(held.has_value()) << held.error();
        const auto summary = outbox.send_waiting(to, {}, {}, {.lock_wait = 100ms});
        ASSERT_TRUE(summary.not_started.has_value());
        EXPECT_NE(summary.not_started->find("busy"), std::string::npos) << *summary.not_started;
        EXPECT_EQ(outbox.send_kept(kept->file_name, to, {}, 0ms).fate, Fate::Busy);
        // Another Outbox on the same folder (another process) meets the same lock.
        Outbox other(outbox.folder(), {}, [this] { return now_; });
        EXPECT_TRUE(other.send_waiting(to, {}, {}, {.lock_wait = 0ms}).not_started.has_value());
        EXPECT_TRUE(service_.received().empty());
    }
    EXPECT_EQ(outbox.send_waiting(to).delivered, 1u);
    EXPECT_EQ(service_.received().size(), 1u);
}

// A folder that cannot be written cannot lose a delivered report's file: nothing is sent,
// since every round would send the same reports again.
TEST_F(OutboxTest, AReadOnlyFolderSendsNothingAndSaysWhy) {
    auto outbox = make();
    ASSERT_TRUE(outbox.keep("nyra", "", body("one"), "r"));
    write_file("unreadable.json", "garbage");
    nyra_test_support::ReadOnlyFolder read_only(outbox.folder());
    if (!read_only.active()) GTEST_SKIP() << "this machine cannot make a folder read-only";
    const auto summary = outbox.send_waiting(client(service_.base_url()));
    ASSERT_TRUE(summary.not_started.has_value());
    EXPECT_NE(summary.not_started->find("cannot be written"), std::string::npos)
        << *summary.not_started;
    EXPECT_TRUE(service_.received().empty());
    EXPECT_EQ(summary.waiting, 2u);
    // Listing does not claim to have moved what it could not move.
    const auto listing = outbox.list();
    ASSERT_EQ(listing.set_aside.size(), 1u);
    EXPECT_FALSE(listing.set_aside[0].moved);
    EXPECT_TRUE(fs::exists(outbox.folder() / "unreadable.json"));
    // And a report that cannot be kept says so.
    EXPECT_FALSE(outbox.keep("nyra", "", body("two"), "r").has_value());
}

// (That entries are the user's alone is a matter of the platform: tests/backends/.)
TEST_F(OutboxTest, InterruptedWritesAreCleanedAtStart) {
    auto outbox = make();
    const auto kept = outbox.keep("nyra", "", body("one"), "r");
    ASSERT_TRUE(kept.has_value());

    // What writes cut short leave: one old, one of a write going on right now.
    write_file("a.json.123-1.tmp", "{");
    write_file("b.json.456-2.tmp", "{");
    fs::last_write_time(outbox.folder() / "a.json.123-1.tmp",
                        fs::file_time_type::clock::now() - 2h);
    Outbox restarted(outbox.folder(), {}, [this] { return now_; });
    EXPECT_FALSE(fs::exists(outbox.folder() / "a.json.123-1.tmp"));
    EXPECT_TRUE(fs::exists(outbox.folder() / "b.json.456-2.tmp"));
    EXPECT_EQ(restarted.list().entries.size(), 1u);
}

TEST_F(OutboxTest, RepeatsOfTheSameErrorReportCollapseIntoOneFile) {
    auto outbox = make();
    const auto first = now_;
    orvik_logger::ScopedCapture capture;
    // A unit that cannot be opened: one error report every 500 ms for a minute.
    for (int i = 0; i < 120; ++i) {
        ASSERT_TRUE(outbox.keep("sysinfo", kOpenFailed, body("open " + std::to_string(i)),
                                "reason " + std::to_string(i)));
        now_ += 500ms;
    }
    // Another error, and test reports, each get their own file.
    ASSERT_TRUE(outbox.keep("sysinfo", "Failed to initiate communication with nyra device: x",
                            body("other"), "r"));
    ASSERT_TRUE(outbox.keep("nyra", "", body("run 1"), "r"));
    ASSERT_TRUE(outbox.keep("nyra", "", body("run 1"), "r"));

    const auto entries = outbox.list().entries;
    ASSERT_EQ(entries.size(), 4u);
    const auto& collapsed = entries[0];
    EXPECT_EQ(collapsed.repeats, 120u);
    EXPECT_EQ(collapsed.created, first);
    EXPECT_EQ(collapsed.last, first + 119 * 500ms);
    EXPECT_EQ(collapsed.body, body("open 0"));
    EXPECT_EQ(collapsed.reason, "reason 119");
    EXPECT_EQ(entries[1].repeats, 1u);
    EXPECT_EQ(entries[2].repeats, 1u);
    EXPECT_EQ(entries[3].repeats, 1u);
    EXPECT_TRUE(
        capture.contains(kLogTarget, Level::Debug,
                         "Report repeated in the outbox: " + collapsed.file_name + " (120 times)"));
    // Without the body: counted when a waiting entry stands for it, refused otherwise.
    EXPECT_TRUE(outbox.repeat("sysinfo", kOpenFailed, "again"));
    EXPECT_FALSE(outbox.repeat("sysinfo", "never seen", "again"));
    EXPECT_FALSE(outbox.repeat("nyra", kOpenFailed, "again"));
    EXPECT_EQ(outbox.list().entries[0].repeats, 121u);
}

// A repeat that arrives while its entry is on the wire must not vanish with the delivered file;
// the round sends what was kept meanwhile too.
TEST_F(OutboxTest, RepeatDuringItsSendingIsKeptSeparatelyAndSentByTheRound) {
    auto outbox = make();
    ASSERT_TRUE(outbox.keep("sysinfo", kOpenFailed, body("first"), "refused"));
    std::atomic<bool> repeated{false};
    service_.respond_with([&](const nyra_test_support::ServiceRequest&) {
        if (!repeated.exchange(true)) {
            EXPECT_FALSE(outbox.keep("sysinfo", kOpenFailed, body("meanwhile"), "r")->repeated);
        }
        return nyra_test_support::ServiceAnswer{200, R"({"success":true,"report_id":"r"})"};
    });
    const auto summary = outbox.send_waiting(client(service_.base_url()));
    EXPECT_EQ(summary.delivered, 2u);
    EXPECT_EQ(received_bodies(), (std::vector<std::string>{body("first"), body("meanwhile")}));
    EXPECT_EQ(outbox.waiting(), 0u);
}

// Test reports are the station's record: error reports go first (by count and by bytes), test
// reports only when the byte budget is exhausted, a new error report never pushes one out, and
// every drop is counted until someone has seen it.
TEST_F(OutboxTest, LimitsDropErrorReportsFirstAndTestReportsOnlyForBytes) {
    struct Case {
        const char* name;
        Limits limits;
        std::vector<std::pair<const char*, const char*>> kept;  // kind, tag, a second apart
        std::vector<std::string> left;                          // bodies after the last keep
        bool last_kept;                                         // whether the last keep held
        Dropped dropped;
    };
    const std::uintmax_t test_file = 273;  // bytes of one test report's file here
    const Case cases[] = {
        {"error reports beyond their count go, oldest first",
         {2, 1u << 20},
         {{"sysinfo", "A"}, {"nyra", "run 1"}, {"sysinfo", "B"}, {"sysinfo", "C"}},
         {body("run 1"), body("B"), body("C")},
         true,
         {0, 1, {}}},
        {"a count never drops a test report",
         {0, 1u << 20},
         {{"nyra", "run 1"}, {"nyra", "run 2"}, {"nyra", "run 3"}, {"nyra", "run 4"}},
         {body("run 1"), body("run 2"), body("run 3"), body("run 4")},
         true,
         {0, 0, {}}},
        {"bytes: error reports first, then the oldest test report",
         {10, 3 * test_file},
         {{"sysinfo", "A"}, {"nyra", "run 1"}, {"nyra", "run 2"}, {"nyra", "run 3"}},
         {body("run 1"), body("run 2"), body("run 3")},
         true,
         {0, 1, {}}},
        {"bytes: a new test report pushes out the oldest one",
         {10, 2 * test_file},
         {{"nyra", "run 1"}, {"nyra", "run 2"}, {"nyra", "run 3"}},
         {body("run 2"), body("run 3")},
         true,
         {1, 0, {}}},
        {"bytes: a new error report goes itself rather than a test report",
         {10, 2 * test_file},
         {{"nyra", "run 1"}, {"nyra", "run 2"}, {"sysinfo", "A"}},
         {body("run 1"), body("run 2")},
         false,
         {0, 1, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nyra_test_support::TempFolder folder("nyra-outbox-case");
        auto now = now_;
        int id = 0;
        Outbox outbox(
            folder.path(), c.limits, [&now] { return now; },
            [&id] { return "id-" + std::to_string(++id); });
        orvik_logger::ScopedCapture capture;
        bool last_kept = false;
        for (const auto& [kind, tag] : c.kept) {
            last_kept = outbox.keep(kind, kind == std::string("nyra") ? "" : tag, body(tag), "r")
                            .has_value();
            now += 1s;
        }
        EXPECT_EQ(bodies(outbox), c.left);
        EXPECT_EQ(last_kept, c.last_kept);
        auto dropped = outbox.dropped();
        EXPECT_EQ(dropped.test_reports, c.dropped.test_reports);
        EXPECT_EQ(dropped.error_reports, c.dropped.error_reports);
        std::size_t drops = 0;
        for (const auto& line : capture.lines())
            drops += line.level == Level::Warn && line.message.starts_with("Outbox full");
        EXPECT_EQ(drops, c.dropped.test_reports + c.dropped.error_reports);
        outbox.forget_dropped();
        EXPECT_EQ(outbox.dropped(), Dropped{});
    }
}

// Another process's reports count for the limits too (two Outbox objects on one folder).
TEST_F(OutboxTest, LimitsCountWhatAnotherProcessKept) {
    Outbox tool(folder_.path() / "outbox", {}, [this] { return now_; });
    ASSERT_TRUE(tool.keep("nyra", "", body("run 1"), "r"));
    const auto test_file = tool.list().entries.at(0).size_bytes;
    // Room for two test reports.
    Outbox window(folder_.path() / "outbox", {10, 2 * test_file}, [this] { return now_; });
    now_ += 1s;
    ASSERT_TRUE(window.keep("nyra", "", body("run 2"), "r"));
    now_ += 1s;
    ASSERT_TRUE(window.keep("nyra", "", body("run 3"), "r"));
    EXPECT_EQ(bodies(window), (std::vector<std::string>{body("run 2"), body("run 3")}));
    EXPECT_EQ(window.dropped().test_reports, 1u);
}

// 1000 test reports of a long outage are well within the byte budget: none is dropped.
TEST_F(OutboxTest, ManyTestReportsAreKeptWhileTheyFitTheBudget) {
    auto outbox = make();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(outbox.keep("nyra", "", body("run " + std::to_string(i)), "r"));
        now_ += 1s;
    }
    ASSERT_TRUE(outbox.keep("sysinfo", kOpenFailed, body("error"), "r"));
    EXPECT_EQ(outbox.waiting(), 1001u);
    EXPECT_EQ(outbox.dropped(), Dropped{});
}

TEST_F(OutboxTest, UnreadableFilesAreSetAsideAndNeverStopTheOthers) {
    const auto valid = [](std::string change) {
        Entry e;
        e.id = "3f0c9a8e-0000-4000-8000-000000000001";
        e.kind = "nyra";
        e.created = e.last = Timestamp{} + 1765799112s;
        e.reason = "r";
        e.body = body("x");
        auto text = entry_text(e);
        if (!change.empty()) {
            const auto at = text.find(change.substr(0, change.find('=')));
            text.replace(at, text.find('\n', at) - at, change.substr(change.find('=') + 1));
        }
        return text;
    };
    struct Case {
        const char* file;
        std::string text;
        const char* why;
    };
    const Case cases[] = {
        {"garbage.json", "\x01\x02 not json", "not JSON"},
        {"empty.json", "", "not JSON"},
        {"other.json", R"({"report_type":"nyra"})",
         "member outbox_entry is missing; not an outbox file"},
        {"future.json", valid(R"("outbox_entry"="outbox_entry": 3,)"), "format 3 is not known"},
        {"no-id.json", valid(R"("id"="id": "",)"), "member id is empty"},
        {"no-kind.json", valid(R"("kind"="kind": 7,)"), "member kind is missing or not a string"},
        {"bad-time.json", valid(R"("created"="created": "2025-02-30T00:00:00Z",)"),
         "member created: '2025-02-30T00:00:00Z' is not a UTC time"},
        {"zero-repeats.json", valid(R"("repeats"="repeats": 0,)"),
         "member repeats is missing or not a positive count"},
        {"bad-body.json", valid(R"("body"="body": "{\"report_type\":")"),
         "member body is not a JSON object"},
    };
    auto outbox = make();
    ASSERT_TRUE(outbox.keep("nyra", "", body("good"), "refused"));
    for (const auto& c : cases) write_file(c.file, c.text);
    EXPECT_EQ(outbox.waiting(), std::size(cases) + 1);

    orvik_logger::ScopedCapture capture;
    const auto summary = outbox.send_waiting(client(service_.base_url()));
    EXPECT_EQ(summary.delivered, 1u);
    EXPECT_EQ(received_bodies(), std::vector<std::string>{body("good")});
    EXPECT_EQ(summary.set_aside.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto listed =
            std::ranges::find(summary.set_aside, std::string(c.file), &SetAside::file_name);
        ASSERT_NE(listed, summary.set_aside.end());
        EXPECT_EQ(listed->reason, c.why);
        EXPECT_TRUE(capture.contains(
            kLogTarget, Level::Error,
            std::string("Unreadable outbox file ") + c.file + " moved to corrupt/: " + c.why));
        // Kept as it was, for whoever looks into it.
        const auto kept = orvik_core::read_whole_file(
            folder_.path() / "outbox" / "corrupt" / c.file, orvik_core::kMiB);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(*kept, c.text);
    }
    EXPECT_EQ(outbox.waiting(), 0u);
    EXPECT_TRUE(outbox.list().set_aside.empty());
}

TEST_F(OutboxTest, AFolderThatCannotBeMadeIsAnError) {
    write_file("../blocker", "a file where the folder should be");
    Outbox outbox(folder_.path() / "blocker" / "outbox", {}, [this] { return now_; });
    const auto kept = outbox.keep("nyra", "", body("x"), "r");
    ASSERT_FALSE(kept.has_value());
    EXPECT_NE(kept.error().text.find("cannot create the outbox folder"), std::string::npos)
        << kept.error().text;
    EXPECT_EQ(outbox.waiting(), 0u);
}

}  // namespace
}  // namespace orvik_reporting::outbox
