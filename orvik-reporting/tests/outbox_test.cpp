// The outbox: reports kept as files when their upload fails, sent again oldest first to a real
// HTTPS report service on loopback, removed only once the service accepted them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
        auto http = std::make_shared<orvik_http::CurlHttpPost>(
            orvik_http::CurlHttpPost::Timeouts{10s, 30s}, service_.ca_file());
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

TEST_F(OutboxTest, WhatTheServiceDidNotAcceptStaysAndStopsTheRound) {
    testing::ClosedPort closed;
    struct Case {
        const char* name;
        int status;  // 0: the connection is refused
        std::string answer;
        std::size_t delivered;
        std::size_t received;  // requests that reached the service
    };
    const Case cases[] = {
        {"5xx", 503, "unavailable", 0, 1},
        {"4xx", 401, "Unauthorized", 0, 1},
        {"refused", 0, "", 0, 0},
        // Accepted, but the answer does not read: delivered all the same.
        {"2xx unreadable", 200, "<html>ok</html>", 2, 2},
        {"2xx", 201, R"({"success":true,"report_id":"r-1","details":null})", 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nyra_test_support::TempFolder folder("nyra-outbox-case");
        Outbox outbox(folder.path(), {}, [this] { return now_; });
        testing::ReportService service;
        service.answer_with(c.status, c.answer);
        ASSERT_TRUE(outbox.keep("nyra", "", body("first"), "refused"));
        now_ += 1s;
        ASSERT_TRUE(outbox.keep("nyra", "", body("second"), "refused"));

        auto http = std::make_shared<orvik_http::CurlHttpPost>(
            orvik_http::CurlHttpPost::Timeouts{10s, 30s}, service.ca_file());
        const ReportClient to(c.status == 0 ? closed.base_url() : service.base_url(), kKey, http);
        const auto summary = outbox.send_waiting(to);

        EXPECT_EQ(summary.delivered, c.delivered);
        EXPECT_EQ(service.received().size(), c.received);
        EXPECT_EQ(outbox.waiting(), 2 - c.delivered);
        EXPECT_EQ(summary.waiting, 2 - c.delivered);
        if (c.delivered == 0) {
            // The failed one keeps its place at the head of the queue.
            EXPECT_EQ(summary.failed, 1u);
            EXPECT_EQ(bodies(outbox), (std::vector<std::string>{body("first"), body("second")}));
        }
    }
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

// A repeat that arrives while its entry is on the wire must not vanish with the delivered file.
TEST_F(OutboxTest, RepeatDuringItsSendingIsKeptSeparately) {
    auto outbox = make();
    ASSERT_TRUE(outbox.keep("sysinfo", kOpenFailed, body("first"), "refused"));
    const auto summary =
        outbox.send_waiting(client(service_.base_url()), {}, [&](const Entry&, const auto&) {
            now_ += 500ms;
            ASSERT_TRUE(outbox.keep("sysinfo", kOpenFailed, body("meanwhile"), "refused"));
        });
    EXPECT_EQ(summary.delivered, 1u);
    EXPECT_EQ(bodies(outbox), (std::vector<std::string>{body("meanwhile")}));
}

TEST_F(OutboxTest, LimitsDropErrorReportsFirstThenTheOldestAndSayWhat) {
    struct Case {
        const char* name;
        Limits limits;
        std::vector<std::string> left;  // bodies after the last keep
        std::vector<std::string> dropped_lines;
    };
    // Kept in this order, a second apart: error A, run 1, error B, run 2, run 3.
    const Case cases[] = {
        {"count: the error reports go before any run",
         {3, 1u << 20},
         {body("run 1"), body("run 2"), body("run 3")},
         {"dropped 20251215T114512.500000000Z-sysinfo-1.json (error report of "
          "2025-12-15T11:45:12.500Z, 1 time)",
          "dropped 20251215T114514.500000000Z-sysinfo-3.json (error report of "
          "2025-12-15T11:45:14.500Z, 1 time)"}},
        {"count: then the oldest run",
         {2, 1u << 20},
         {body("run 2"), body("run 3")},
         {"dropped 20251215T114513.500000000Z-nyra-2.json (test report of "
          "2025-12-15T11:45:13.500Z, 1 time)"}},
        {"bytes (a test report's file is 234 bytes)",
         {100, 700},
         {body("run 2"), body("run 3")},
         {"dropped 20251215T114513.500000000Z-nyra-2.json (test report of "
          "2025-12-15T11:45:13.500Z, 1 time)"}},
        // The report just kept stays even when it alone is over the limit.
        {"newest always kept", {1, 10}, {body("run 3")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nyra_test_support::TempFolder folder("nyra-outbox-case");
        auto now = now_;
        Outbox outbox(folder.path(), c.limits, [&now] { return now; });
        orvik_logger::ScopedCapture capture;
        const std::pair<const char*, const char*> kept[] = {{"sysinfo", "A"},
                                                            {"nyra", "run 1"},
                                                            {"sysinfo", "B"},
                                                            {"nyra", "run 2"},
                                                            {"nyra", "run 3"}};
        for (const auto& [kind, tag] : kept) {
            ASSERT_TRUE(outbox.keep(kind, kind == std::string("nyra") ? "" : tag, body(tag), "r"));
            now += 1s;
        }
        EXPECT_EQ(bodies(outbox), c.left);
        const auto full = "Outbox full (at most " + std::to_string(c.limits.max_files) +
                          " reports, " + std::to_string(c.limits.max_bytes) + " bytes): ";
        for (const auto& line : c.dropped_lines)
            EXPECT_TRUE(capture.contains(kLogTarget, Level::Warn, full + line)) << full + line;
        std::size_t drops = 0;
        for (const auto& line : capture.lines()) drops += line.message.starts_with(full);
        EXPECT_EQ(drops, 5 - c.left.size());
    }
}

TEST_F(OutboxTest, UnreadableFilesAreSetAsideAndNeverStopTheOthers) {
    const auto valid = [](std::string change) {
        Entry e;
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
        {"future.json", valid(R"("outbox_entry"="outbox_entry": 2,)"), "format 2 is not known"},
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
