// The bench's report service: keeps every report it accepts as a file of its own.

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "nyra_sim_services/services.hpp"
#include "orvik_core/owner_only.hpp"
#include "services_internal.hpp"

namespace nyra::sim::services {

namespace {

// Takes a posted report through its checks (function key, Idempotency-Key, JSON shape) and stores
// the accepted body in a file whose name ends in the report's id. The folder itself is the record
// of what was received: a repeat is found by searching its file names, so it is recognised even by
// a new keeper on the same folder. The counter and the search-then-write sequence have no lock
// here, so calls to receive on one keeper must not overlap.
constexpr std::size_t kMaxIdLength = 64;

Answer answer(int status, bool success, std::string_view id, std::string_view details) {
    return {status,
            nlohmann::json{{"success", success}, {"report_id", id}, {"details", details}}.dump()};
}

// Letters, digits and '-' only, so that an identifier can name a file and nothing else.
bool plain_id(std::string_view id) {
    // Besides path separators and dots this shuts out '_', which kept_under relies on as the mark
    // before an id.
    return !id.empty() && id.size() <= kMaxIdLength && std::ranges::all_of(id, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Reduces a report type to a short part of a file name: of its first 16 characters, lower-case
// letters and digits stay and the rest is dropped. "machine_profile" becomes "machineprofile",
// "Full_Report" becomes "ulleport", and "___" falls back to "report".
std::string file_word(std::string_view text) {
    std::string word;
    for (const char c : text.substr(0, 16)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word += c;
    }
    return word.empty() ? std::string("report") : word;
}

// The file already kept under `id`, if any.
std::optional<std::filesystem::path> kept_under(const std::filesystem::path& folder,
                                                std::string_view id) {
    // The leading '_' makes the whole id match: "7" does not find a file ending in
    // "_bench-100-7.json".
    const std::string ending = "_" + std::string(id) + ".json";
    std::error_code ec;
    // A folder that cannot be read ends the loop and counts as holding nothing under the id.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().ends_with(ending)) return it->path();
    }
    return std::nullopt;
}

/// Written whole for the user alone (mode 0600, or a DACL for the user alone on Windows).
std::expected<void, std::string> write_private(const std::filesystem::path& file,
                                               std::string_view text) {
    return orvik_core::write_owner_only_file(file, text);
}

}  // namespace

ReportKeeper::ReportKeeper(std::filesystem::path folder, std::string function_key)
    : folder_(std::move(folder)), function_key_(std::move(function_key)) {}

Answer ReportKeeper::receive(std::string_view function_key, std::string_view idempotency_key,
                             std::string_view body, std::int64_t now_utc) {
    if (!same_text(function_key, function_key_)) {
        return answer(401, false, "", "invalid function key");
    }
    if (!idempotency_key.empty() && !plain_id(idempotency_key)) {
        return answer(400, false, "", "Idempotency-Key must be letters, digits and '-'");
    }
    // With exceptions off, unreadable JSON gives a discarded value, which is_object refuses. The
    // tests below must keep their order, because operator[] on a const object needs the key to
    // exist.
    const auto report = nlohmann::json::parse(body, nullptr, false);
    if (!report.is_object() || !report.contains("report_type") ||
        !report["report_type"].is_string()) {
        return answer(400, false, "", "expected a report: a JSON object with a report_type");
    }
    ++counter_;
    // Without a key, the counter tells apart reports of the same second: the third accepted at
    // time 100 may be "bench-100-3".
    const std::string id = idempotency_key.empty() ? fmt::format("bench-{}-{}", now_utc, counter_)
                                                   : std::string(idempotency_key);
    // The id alone decides: a repeat is answered with the earlier file's name, and its body is
    // neither compared nor stored, even if it differs.
    if (const auto earlier = kept_under(folder_, id)) {
        return answer(200, true, id, earlier->filename().string());
    }
    const auto when = std::chrono::sys_seconds{std::chrono::seconds{now_utc}};
    // The time is written with hyphens because Windows does not allow colons in file names.
    const auto name = fmt::format("{:%Y-%m-%dT%H-%M-%S}Z_{}_{}.json", when,
                                  file_word(report["report_type"].get<std::string>()), id);
    // Stores the body as it was received, not the parsed JSON written out again, so its spacing
    // and key order survive.
    if (auto written = write_private(folder_ / name, body); !written) {
        return answer(500, false, id, written.error());
    }
    return answer(200, true, id, name);
}

}  // namespace nyra::sim::services
