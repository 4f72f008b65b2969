// The tool's own log files: the current one and its rotations.

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <orvik_core/file.hpp>
#include <orvik_logger/logger.hpp>

#include "salvex_reporter/diagnostics.hpp"

namespace salvex_reporter::diagnostics {

namespace {

// Gathers the application's log files into one "Logs" directory entry, held in memory. The
// diagnostic lists the folder below local app data, keeps the names that fit, sorts them and reads
// each file under a size cap. A file that is gone by then becomes an empty entry, while a failed
// read ends the whole diagnostic with an error.
constexpr const char* kTarget = "salvex_reporter::diagnostics::logs";
// A log file is rotated once it reaches kRotateBytes, after the line that crossed it.
constexpr std::uint64_t kMaxLogFileBytes = 2 * orvik_logger::kRotateBytes;

/// "<application>*.log": the names the logger gives its current file and its rotations.
bool matches(std::string_view name, std::string_view application) {
    // The 4 is the length of ".log", so prefix and suffix cannot share characters: for an
    // application "a.log", the name "a.log" has 5 characters, fewer than 9, and is refused.
    return name.size() >= application.size() + 4 && name.starts_with(application) &&
           name.ends_with(".log");
}

class Logs final : public Diagnostic {
  public:
    std::string name() const override { return "Logs"; }

    std::expected<Entry, ReporterError> run(const Reporter& reporter) override {
        const std::string application(reporter.identity().application());
        const std::filesystem::path& local = reporter.folders().local_app_data;
        if (local.empty()) {
            ORVIK_WARN(kTarget, "failed to get logs directory for {}", application);
            return Entry::directory("Logs", {});
        }
        const std::filesystem::path folder =
            local / std::string(reporter.identity().organization()) / application;

        std::vector<std::filesystem::path> found;
        // With the error code overloads a missing folder does not throw: the loop body never runs
        // and the result is an empty directory. An error while advancing ends the loop but keeps
        // what was found.
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (matches(it->path().filename().string(), application)) found.push_back(it->path());
        }
        // Directory iteration has no specified order; sorting makes the order of entries
        // repeatable.
        std::ranges::sort(found);

        std::vector<Entry> files;
        for (const auto& path : found) {
            const std::string file_name = path.filename().string();
            std::error_code status_error;
            const auto status = std::filesystem::status(path, status_error);
            if (status_error || !std::filesystem::exists(status)) {
                ORVIK_WARN(kTarget, "{} not present in the expected place: {:?}", file_name,
                           path.string());
                files.push_back(Entry::file(file_name, {}));
                continue;
            }
            ORVIK_INFO(kTarget, "Found {}...", file_name);
            auto content = orvik_core::read_whole_file(path, kMaxLogFileBytes);
            if (!content) {
                // One unreadable file drops the files read before it too; write_archive() logs the
                // error and goes on with the next diagnostic.
                return std::unexpected(ReporterError{
                    ReporterError::Kind::IO,
                    fmt::format("{}: {}", path.string(), orvik_core::to_string(content.error()))});
            }
            files.push_back(Entry::file(file_name, std::move(*content)));
        }
        return Entry::directory("Logs", std::move(files));
    }
};

}  // namespace

std::unique_ptr<Diagnostic> logs() {
    return std::make_unique<Logs>();
}

}  // namespace salvex_reporter::diagnostics
