// The platform's hardware report, written by an external program into the home folder (through
// its standard output or a file named on its command line), read back and deleted.

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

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
        const bool to_file_argument = program_.output == ReportProgram::Output::FileArgument;
        std::vector<std::string> args = program_.args;
        if (to_file_argument) args.push_back(detail::utf8_path(output));
        auto exit = detail::run_program(program_.program, args,
                                        to_file_argument ? std::nullopt : std::optional(output),
                                        program_.timeout);
        if (!exit) {
            ORVIK_ERROR(kTarget, "could not start {}: {}", program_.short_name, exit.error());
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
            // A program that says it succeeded without writing its report (a stand-in of the
            // platform's tool that does not know the arguments) is named as such.
            const std::string why = orvik_core::to_string(content.error());
            ORVIK_ERROR(kTarget, "{} wrote no report to {}: {}", program_.short_name,
                        detail::utf8_path(output), why);
            return std::unexpected(ReporterError{
                ReporterError::Kind::IO, fmt::format("{}: {}", detail::utf8_path(output), why)});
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
