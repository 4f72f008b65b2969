#pragma once
// The fixture of the upload tests: a report service on loopback, a client of it, and an error
// report built from a fixed profile.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "fake_profile.hpp"
#include "orvik_http/http.hpp"
#include "orvik_logger/logger.hpp"
#include "orvik_reporting/orvik_report.hpp"
#include "report_service.hpp"

namespace orvik_reporting::orvik_report {

using namespace std::chrono_literals;
using orvik_logger::Level;

inline constexpr const char* kTarget = "orvik_reporting::orvik_report";
// 56 characters, like a provisioned function key.
inline constexpr const char* kKey = "Zq3vN8xRk2LpW7sYt4HjC6mBd9FgA1eUo5iKr0nXyTcVbQwMzPlOsDhJ";

class Upload : public ::testing::Test {
  protected:
    ReportClient client(const std::string& base_url, std::string key = kKey) const {
        auto http = std::make_shared<orvik_http::SystemHttpPost>(
            orvik_http::SystemHttpPost::Timeouts{10s, 30s}, service_.ca_file());
        return ReportClient(base_url, std::move(key), std::move(http));
    }
    Report error_report() {
        ReportBuilder builder(profile_, [] { return Timestamp{} + 1700000000s; });
        builder.app({std::nullopt, "Nyra Integrity", "0.21.8"})
            .user({"u-1", "Ada", "ada@example.com"})
            .contents(NyraError{"Failed to initiate communication with nyra device: boom"});
        return *builder.build();
    }
    // Neither the captured lines nor `error` may carry the function key.
    void expect_key_hidden(const orvik_logger::ScopedCapture& capture,
                           const std::optional<ReportError>& error) const {
        for (const auto& line : capture.lines())
            EXPECT_EQ(line.message.find(kKey), std::string::npos) << line.message;
        if (error) {
            EXPECT_EQ(to_string(*error).find(kKey), std::string::npos);
            EXPECT_EQ(debug(*error).find(kKey), std::string::npos);
        }
    }

    testing::FakeProfile profile_;
    testing::ReportService service_;
};

}  // namespace orvik_reporting::orvik_report
