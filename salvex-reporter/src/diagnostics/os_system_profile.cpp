// The platform's hardware report, written by an external program into the home folder, read
// back and deleted.

#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <orvik_core/file.hpp>
#include <orvik_logger/logger.hpp>

#include "run_program.hpp"
#include "salvex_reporter/diagnostics.hpp"

namespace salvex_reporter::diagnostics {

namespace {

constexpr const char* kTarget = "salvex_reporter::diagnostics::os_system_profile";
// A hardware report of a large machine runs to a few megabytes.
constexpr std::uint64_t kMaxReportBytes = 64 * orvik_core::kMiB;

class OsSystemProfile final : public Diagnostic {
  public:
    explicit OsSystemProfile(ReportProgram program) : program_(std::move(program)) {}

    std::string name() const override { return program_.display_name; }

    std::expected<Entry, ReporterError> run(const Reporter& reporter) override {
        const std::filesystem::path& home = reporter.folders().user_profile;
        if (home.empty()) {
            ORVIK_ERROR(kTarget, "could not call {}, home_dir not found", program_.short_name);
            return std::unexpected(
                ReporterError{ReporterError::Kind::DiagnosisError, program_.display_name});
        }
        const std::filesystem::path output = home / program_.entry_name;
        auto exit = detail::run_to_file(program_.program, program_.args, output);
        if (!exit) {
            // A program that could not be started may still have left its empty output file.
            std::error_code ignored;
            std::filesystem::remove(output, ignored);
            return std::unexpected(ReporterError{ReporterError::Kind::IO, exit.error()});
        }
        if (!exit->success) {
            ORVIK_ERROR(kTarget, "{} failed: {}", program_.short_name, exit->status);
            std::error_code ignored;
            std::filesystem::remove(output, ignored);
            return std::unexpected(
                ReporterError{ReporterError::Kind::DiagnosisError, program_.display_name});
        }
        ORVIK_INFO(kTarget, "{} succeeded with status: {}", program_.short_name, exit->status);

        auto content = orvik_core::read_whole_file(output, kMaxReportBytes);
        std::error_code ec;
        std::filesystem::remove(output, ec);
        if (!content) {
            return std::unexpected(ReporterError{
                ReporterError::Kind::IO,
                fmt::format("{}: {}", output.string(), orvik_core::to_string(content.error()))});
        }
        if (ec) {
            return std::unexpected(
                ReporterError{ReporterError::Kind::IO, orvik_core::os_error_text(ec)});
        }
        return Entry::file(program_.entry_name, std::move(*content));
    }

  private:
    ReportProgram program_;
};

}  // namespace

std::unique_ptr<Diagnostic> os_system_profile(ReportProgram program) {
    return std::make_unique<OsSystemProfile>(std::move(program));
}

}  // namespace salvex_reporter::diagnostics
