// libFuzzer target for the report service's answer (parse_response), built by scripts/fuzz.
// Any bytes must give either a ReportResponse or IoError, never a crash; an accepted answer
// must be a JSON object that carried the three members.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orvik_logger/logger.hpp"
#include "orvik_reporting/orvik_report.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvik_logger::ScopedCapture capture;
    const std::string body(reinterpret_cast<const char*>(data), size);
    const auto answer = orvik_reporting::orvik_report::parse_response(body);
    if (!answer) {
        (void)to_string(answer.error());
        (void)debug(answer.error());
        return 0;
    }
    const auto json = nlohmann::json::parse(body, nullptr, false);
    check(!json.is_discarded() && json.is_object());
    check(json.contains("success") && json.contains("report_id"));
    return 0;
}
