#pragma once
// A crash-report service on 127.0.0.1 for the tests: the loopback service on plain HTTP,
// answering every envelope POSTed to /api/<project>/envelope/ with a chosen status. Plus the
// envelope checks the service side would make.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nyra_test_support/loopback.hpp"
#include "nyra_test_support/loopback_service.hpp"

namespace orvik_crash::testing {

struct Received {
    std::string path;
    std::string auth;
    std::string content_type;
    std::string body;
};

class Collector {
  public:
    Collector() { answer_with(200); }

    int port() const { return service_.port(); }
    void answer_with(int status) {
        service_.answer("POST", R"(/api/(\d+)/envelope/)", {status, R"({"id":"ok"})"});
    }
    /// Every request the collector received (to any path).
    std::vector<Received> received() const {
        std::vector<Received> out;
        for (const auto& r : service_.received())
            out.push_back({r.path, r.header("X-Sentry-Auth"), r.header("Content-Type"), r.body});
        return out;
    }

  private:
    nyra_test_support::LoopbackService service_{nyra_test_support::LoopbackService::Scheme::Http};
};

using nyra_test_support::ClosedPort;
using nyra_test_support::TempFolder;

/// The files of `folder` whose name ends with `suffix`, sorted.
inline std::vector<std::filesystem::path> files_ending_with(const std::filesystem::path& folder,
                                                            const std::string& suffix) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        if (it->path().filename().string().ends_with(suffix)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

struct Envelope {
    nlohmann::json header;
    nlohmann::json item;
    std::string payload;
    nlohmann::json event;
};

/// Checks the envelope's form: three lines, the item length equal to the payload's size, the
/// same event_id in the header and the event, and the expected DSN in the header.
inline void parse_envelope(const std::string& body, const std::string& dsn, Envelope& out) {
    const auto first = body.find('\n');
    ASSERT_NE(first, std::string::npos) << body;
    const auto second = body.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos) << body;
    out.payload = body.substr(second + 1);
    ASSERT_EQ(out.payload.find('\n'), std::string::npos) << "more than three lines: " << body;

    out.header = nlohmann::json::parse(body.substr(0, first), nullptr, false);
    out.item = nlohmann::json::parse(body.substr(first + 1, second - first - 1), nullptr, false);
    out.event = nlohmann::json::parse(out.payload, nullptr, false);
    ASSERT_TRUE(out.header.is_object()) << body;
    ASSERT_TRUE(out.item.is_object()) << body;
    ASSERT_TRUE(out.event.is_object()) << body;

    EXPECT_EQ(out.item.value("type", ""), "event");
    EXPECT_EQ(out.item.value("length", std::size_t{0}), out.payload.size());
    const auto id = out.header.value("event_id", "");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(out.event.value("event_id", ""), id);
    EXPECT_EQ(out.header.value("dsn", ""), dsn);
    static const std::regex kRfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    EXPECT_TRUE(std::regex_match(out.header.value("sent_at", ""), kRfc3339)) << out.header;
}

}  // namespace orvik_crash::testing
