#pragma once
// A bench run's report with what differs between runs and machines taken out (the report's date,
// the operator's identifier, the tool's version, the machine profile, durations), so the reports
// of the same bench run on Linux and on Windows compare equal; tests/fixtures/bench-usbc-run.json
// is one, the report of a USB-C preset unit's run by the operator "Jürgen Åberg".

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace nyra_tool_tests {

inline nlohmann::json report_normal_form(nlohmann::json report) {
    report.erase("report_date");
    report.erase("os");
    report.erase("machine");
    if (report.contains("user")) report["user"].erase("uuid");
    if (report.contains("app")) report["app"].erase("version");
    if (report.contains("contents") && report["contents"].contains("Nyra")) {
        auto& nyra = report["contents"]["Nyra"];
        nyra.erase("duration");
        for (auto& test : nyra["tests"]) test.erase("duration");
    }
    return report;
}

/// The stored normal form of a bench run's report.
inline nlohmann::json bench_run_report_fixture() {
    std::ifstream in(std::filesystem::path(NYRA_TOOL_FIXTURES) / "bench-usbc-run.json",
                     std::ios::binary);
    return nlohmann::json::parse(in);
}

}  // namespace nyra_tool_tests
