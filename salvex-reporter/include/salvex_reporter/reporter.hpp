#pragma once
// The diagnostics archive an operator asks for from the menu (or an engineer with
// `nyra-tool diagnostics`): a ZIP file under the tool's local data folder,
// <data>/reports/<stamp>/<application>_<stamp>.zip, holding one entry per diagnostic. Building
// it blocks the calling thread for as long as the slowest diagnostic takes (the hardware report
// alone can take tens of seconds); call it from a thread of its own. Log target
// "salvex_reporter".

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <orvik_core/known_folders.hpp>
#include <orvik_identity/app_identity.hpp>

namespace orvik_monitor {
class DisplayBackend;
}
namespace orvik_sysinfo {
class SystemProfile;
}

namespace salvex_reporter {

inline constexpr const char* kTarget = "salvex_reporter";

struct ReporterError {
    enum class Kind {
        BadAppIdentity,  // detail: the identity's name
        IO,              // detail: the file-system error
        DiagnosisError,  // detail: the diagnostic's display name
        BundlingError,   // detail: the archive writer's error
    };
    Kind kind = Kind::IO;
    std::string detail;

    friend bool operator==(const ReporterError&, const ReporterError&) = default;
};

/// "{} is not a valid project identity", "io error: {}", "error while running the {} diagnosis",
/// "bundling error: {}".
std::string to_string(const ReporterError& e);
/// The variant name with its payload, for example DiagnosisError("Logs").
std::string debug(const ReporterError& e);

/// What a diagnostic produces: a file with its bytes, or a folder of entries.
struct Entry {
    enum class Kind { File, Directory };
    Kind kind = Kind::File;
    std::string name;
    std::string content;          // File only
    std::vector<Entry> children;  // Directory only

    static Entry file(std::string name, std::string content);
    static Entry directory(std::string name, std::vector<Entry> children);
};

class Reporter;

class Diagnostic {
  public:
    virtual ~Diagnostic() = default;
    /// Display name, used in log lines and errors.
    virtual std::string name() const = 0;
    virtual std::expected<Entry, ReporterError> run(const Reporter& reporter) = 0;
};

using WallClock = std::function<std::chrono::system_clock::time_point()>;

/// "%FT%H-%M-%SUTC" of `t` in UTC, for example "2026-05-04T13-07-09UTC".
std::string time_stamp(std::chrono::system_clock::time_point t);

/// Builds one archive. Not shared between threads.
class Reporter {
  public:
    /// Fails with BadAppIdentity when the identity is Unknown or the folders give no local data
    /// folder.
    static std::expected<Reporter, ReporterError> create(orvik_identity::AppIdentity identity,
                                                         orvik_core::KnownFolders folders,
                                                         WallClock now = nullptr);

    orvik_identity::AppIdentity identity() const { return identity_; }
    const orvik_core::KnownFolders& folders() const { return folders_; }
    /// <local app data>/<organisation>/<application>/data.
    std::filesystem::path data_folder() const;

    /// Appends a diagnostic; they run in the order they were added.
    void add(std::unique_ptr<Diagnostic> diagnostic);

    /// Takes the time stamp, creates <data>/reports/<stamp>/ and writes
    /// <application>_<stamp>.zip there (replacing an archive of the same name), running every
    /// diagnostic in order. A failing diagnostic is logged and left out; an empty file entry,
    /// and a folder entry with no file that has content, is left out with a log line. Every file
    /// entry is Deflate-compressed and carries the local time at which it was added (out-of-range
    /// times as 1980-01-01 00:00:00). Fails with IO when the folder or file cannot be created,
    /// BundlingError when the archive writer refuses an entry or cannot finish the archive.
    std::expected<std::filesystem::path, ReporterError> write_archive();

  private:
    Reporter(orvik_identity::AppIdentity identity, orvik_core::KnownFolders folders, WallClock now);
    orvik_identity::AppIdentity identity_;
    orvik_core::KnownFolders folders_;
    WallClock now_;
    std::vector<std::unique_ptr<Diagnostic>> diagnostics_;
};

/// How long the hardware-report program may run before it is stopped. It takes tens of seconds
/// on a large machine; a program that has not ended after minutes hangs.
inline constexpr std::chrono::milliseconds kReportProgramTimeout = std::chrono::minutes(5);

/// An external program that writes the hardware report.
struct ReportProgram {
    enum class Output {
        StandardOutput,  // the report is what it writes to its standard output
        FileArgument,    // it writes the report into the file named by one more argument
    };
    std::string program;            // looked up in PATH unless it names a folder
    std::vector<std::string> args;  // after the program name
    Output output = Output::StandardOutput;
    std::string display_name;  // "OsSystemProfile (lshw)"
    std::string entry_name;    // "lshw.xml"
    std::string short_name;    // in log lines, "lshw"
    /// After this long the program (with whatever it started) is stopped and the diagnostic
    /// fails.
    std::chrono::milliseconds timeout = kReportProgramTimeout;
};

/// The platform's hardware report: on Linux `lshw -xml` (standard output), on Windows
/// `dxdiag /dontskip /whql:off /x <file>`.
ReportProgram platform_report_program();

/// The program that shows a folder in the platform's file manager: "xdg-open" on Linux,
/// "explorer" on Windows.
std::string platform_folder_opener();

/// Starts `opener` with `folder` as its one argument and does not wait for it. Fails with the
/// system's error text when the program cannot be started (for example when it is not
/// installed).
std::expected<void, std::string> open_folder(const std::filesystem::path& folder,
                                             const std::string& opener = platform_folder_opener());

/// Where the diagnostics of generate_report take their data from. The defaults are the running
/// machine's.
struct ReportSources {
    orvik_core::KnownFolders folders = orvik_core::known_folders();
    ReportProgram program = platform_report_program();
    /// The monitors whose EDIDs are archived; null leaves the EDID diagnostic out.
    std::shared_ptr<orvik_monitor::DisplayBackend> displays;
    /// Makes the system profile collector; none means the platform's.
    std::function<std::unique_ptr<orvik_sysinfo::SystemProfile>()> profile;
    WallClock now;
};

/// Builds the archive for `identity` with, in order: the hardware report, the logs, the system
/// profile as JSON and the monitors' EDIDs. Returns the archive's full path.
std::expected<std::filesystem::path, ReporterError> generate_report(
    orvik_identity::AppIdentity identity, ReportSources sources = {});

}  // namespace salvex_reporter
