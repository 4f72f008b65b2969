// The diagnostics archive, read back with libzip: which entries it holds and in which order,
// how they are compressed and dated, what a failing, hanging or missing hardware-report program
// leaves, and where archives of the same second go. A stand-in program built beside the tests
// (fake_report_program.cpp) plays the hardware report on every platform.

#include <zip.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nyra_test_support/portable.hpp>
#include <orvik_core/executable.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/display_enumerator.hpp>
#include <orvik_monitor/sim_host.hpp>
#include <orvik_sysinfo/system_profile.hpp>

#include "run_program.hpp"
#include "salvex_reporter/diagnostics.hpp"
#include "salvex_reporter/reporter.hpp"

namespace salvex_reporter {
namespace {

namespace fs = std::filesystem;
using orvik_identity::AppIdentity;
using orvik_logger::Level;
using std::chrono::system_clock;

// Goes into the ReportProgram that sources() builds; the log lines expected below carry it, as in
// "The OsSystemProfile (fake) diagnostic failed: ".
constexpr const char* kDisplayName = "OsSystemProfile (fake)";
// The log target under which the report program's own error lines are expected, apart from the
// reporter's summary lines in "salvex_reporter".
constexpr const char* kProgramTarget = "salvex_reporter::diagnostics::os_system_profile";

/// The stand-in of the hardware-report program, next to this test program.
fs::path fake_program() {
    // Found from this executable's own folder, so the working directory the tests are started in
    // does not matter.
    return orvik_core::executable_path().parent_path() / SALVEX_FAKE_PROGRAM;
}

// A copy of what libzip tells about one entry, so that it stays usable after read_archive has
// closed the archive.
struct ArchivedEntry {
    std::string name;
    zip_uint16_t method = 0;
    std::time_t mtime = 0;
    std::string content;
};

/// Every entry of the archive at `path`, in archive order.
std::vector<ArchivedEntry> read_archive(const fs::path& path) {
    std::vector<ArchivedEntry> entries;
    int error = 0;
    const std::u8string name = path.u8string();
    // The name is handed over as UTF-8 bytes, which libzip expects on Windows too. ZIP_CHECKCONS
    // adds consistency checks on opening, so a damaged archive fails here and not at some later
    // entry.
    zip_t* archive =
        zip_open(std::string(name.begin(), name.end()).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    // The failure is recorded besides returning an empty list; otherwise a test that expects an
    // archive without entries would pass on a file that cannot be opened.
    if (archive == nullptr) {
        ADD_FAILURE() << "cannot open " << path << ": libzip error " << error;
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0) {
            ADD_FAILURE() << "cannot stat entry " << i;
            continue;
        }
        // stat.name points to memory of the archive; the std::string copies it before zip_discard
        // frees it.
        ArchivedEntry entry{stat.name, stat.comp_method, stat.mtime, {}};
        // The buffer gets its full size first, since zip_fread writes straight into it. An entry
        // of size 0, such as the folder entry "Logs/", is not opened and keeps an empty content.
        entry.content.resize(stat.size);
        if (stat.size > 0) {
            zip_file_t* file = zip_fopen_index(archive, index, 0);
            EXPECT_NE(file, nullptr);
            if (file != nullptr) {
                EXPECT_EQ(zip_fread(file, entry.content.data(), stat.size),
                          static_cast<zip_int64_t>(stat.size));
                zip_fclose(file);
            }
        }
        entries.push_back(entry);
    }
    // Closes the archive without writing anything back, which suits a reader.
    zip_discard(archive);
    return entries;
}

// Keeps the archive's order, so comparing the result with a list checks the order of the entries
// as well as their presence.
std::vector<std::string> names(const std::vector<ArchivedEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// Matches the whole name, folder prefix included. The pointer leads into `entries` and is valid as
// long as that vector is unchanged; null when no entry has the name.
const ArchivedEntry* find(const std::vector<ArchivedEntry>& entries, const std::string& name) {
    for (const auto& e : entries) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

// Makes missing parent folders and replaces what the file held. Binary mode keeps "\n" one byte on
// Windows, so contents can be compared exactly; the temporary stream is closed at the end of its
// statement, before a report reads the file.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Answers with fixed values in place of the machine's own, so the expected JSON is the same
// wherever the tests run. With machine_fails the machine part returns an error while the OS part
// still succeeds.
class FixedProfile final : public orvik_sysinfo::SystemProfile {
  public:
    explicit FixedProfile(bool machine_fails) : machine_fails_(machine_fails) {}
    orvik_sysinfo::OsInfo collect_os_info() override {
        return {orvik_sysinfo::Platform::Linux, "Debian GNU/Linux", "12", "6.1.0-18-amd64"};
    }
    std::expected<orvik_sysinfo::MachineInfo, orvik_sysinfo::SysinfoError> collect_machine_info()
        override {
        if (machine_fails_) {
            return std::unexpected(orvik_sysinfo::SysinfoError{
                orvik_sysinfo::SysinfoError::Kind::SystemFileError, "no processor listed"});
        }
        orvik_sysinfo::MachineInfo machine;
        machine.manufacturer = "Bench Maker";
        // 8 GiB, that is 8 * 1024^3 or 2^33. It does not fit in 32 bits, so a number cut short on
        // its way into system-profile.json would not show these digits.
        machine.total_memory_bytes = 8589934592;
        return machine;
    }

  private:
    bool machine_fails_;
};

/// A user with a home folder, a data folder holding the tool's logs, the stand-in report program
/// writing to its standard output, and a clock fixed at a moment chosen by the test.
class ReporterTest : public ::testing::Test {
  protected:
    // Only the home folder is made here; the data folder comes into being when write_file or the
    // reporter needs it.
    ReporterTest() {
        folders.local_app_data = tmp.path() / "share";
        folders.roaming_app_data = tmp.path() / "config";
        folders.user_profile = tmp.path() / "home";
        fs::create_directories(folders.user_profile);
    }

    // The logs lie directly in the application's folder; the reports go below it, in
    // "data/reports". Removing this folder therefore removes earlier archives too.
    fs::path log_folder() const { return folders.local_app_data / "marovane" / "nyra-integrity"; }

    // Folders and displays are copied at the time of the call, so a test has to change them before
    // calling this. The clock is different: it reads `now` through the fixture each time it is
    // asked, so a later change is seen, and the fixture must outlive the result.
    ReportSources sources(bool profile_fails = false) {
        ReportSources s;
        s.folders = folders;
        s.program = ReportProgram{fake_program().string(),
                                  {"stdout", "-xml"},
                                  ReportProgram::Output::StandardOutput,
                                  kDisplayName,
                                  "fake.xml",
                                  "fake",
                                  kReportProgramTimeout};
        s.displays = displays;
        s.profile = [profile_fails] { return std::make_unique<FixedProfile>(profile_fails); };
        s.now = [this] { return now; };
        return s;
    }

    nyra_test_support::TempDir tmp{"salvex-reporter"};
    orvik_core::KnownFolders folders;
    // Null unless a test sets it; the tests that leave it null expect no "EDID/" entry.
    std::shared_ptr<orvik_monitor::DisplayBackend> displays;
    // 2026-05-04 13:07:09.250 UTC
    system_clock::time_point now =
        system_clock::from_time_t(1777900029) + std::chrono::milliseconds(250);
};

// The full, undisturbed run: each diagnostic has something to deliver, and beside the good input
// lies some that has to be left out, namely an empty log, foreign files and a screen without an
// EDID.
TEST_F(ReporterTest, ArchiveHoldsEveryDiagnosticInOrderDeflatedAndDated) {
    // The current log is written before the older one, yet the archive is expected to list r00000
    // first: the order follows the names ('0' sorts before 'C'), not the order of creation.
    write_file(log_folder() / "nyra-integrity_rCURRENT.log", "[2026-05-04][13:07:08] line\n");
    write_file(log_folder() / "nyra-integrity_r00000.log", "older lines\n");
    write_file(log_folder() / "nyra-integrity_r00001.log", "");  // empty: left out
    // Two neighbours that must stay out: the log of another application, and a file that begins
    // with the right name but is no log.
    write_file(log_folder() / "nyra-updater_rCURRENT.log", "other application");
    write_file(log_folder() / "nyra-integrity.json", "not a log");
    // The second screen has an empty EDID. It must yield no entry, just the line about "Monitor
    // EDIDs's empty output" checked at the end.
    auto host = orvik_monitor::sim::SimHost::from_json(R"({"monitors": [
        {"name": "SIM-1", "edid": {"vendor": "ZKR", "product_id": 500, "name": "Screen A"}},
        {"name": "SIM-2", "edid_hex": ""}]})");
    ASSERT_TRUE(host) << host.error();
    displays = *host;
    // The index and the bytes expected in the archive come from enumerating the same simulated
    // host, so the test does not depend on how the simulation numbers its screens or builds an
    // EDID.
    auto expected_edid = orvik_monitor::enum_monitors(displays);
    ASSERT_TRUE(expected_edid);
    ASSERT_EQ(expected_edid->size(), 2u);
    const auto edid = (*expected_edid)[0].edid();
    ASSERT_FALSE(edid.empty());

    orvik_logger::ScopedCapture capture;
    auto path = generate_report(AppIdentity::NyraIntegrity, sources());
    ASSERT_TRUE(path) << to_string(path.error());
    for (const auto& line : capture.lines()) {
        // Levels are ordered with the more severe ones lower: Info lines are expected in this run,
        // while a line at Warn or below fails the test.
        if (line.level <= Level::Warn) ADD_FAILURE() << line.target << ": " << line.message;
    }

    // The fixed moment 13:07:09.250 gives "13-07-09": the fraction is dropped, and hyphens stand
    // where colons would not be allowed in a Windows file name.
    const fs::path folder = folders.local_app_data / "marovane" / "nyra-integrity" / "data" /
                            "reports" / "2026-05-04T13-07-09UTC";
    EXPECT_EQ(*path, folder / "nyra-integrity_2026-05-04T13-07-09UTC.zip");

    const auto entries = read_archive(*path);
    // The name is built from the monitor's index, the vendor and the product id as four
    // hexadecimal digits: 500 is 0x1f4, hence "01f4".
    const std::string edid_name =
        "EDID/" + std::to_string((*expected_edid)[0].index()) + "-ZKR-01f4.bin";
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{"fake.xml", "Logs/", "Logs/nyra-integrity_r00000.log",
                                        "Logs/nyra-integrity_rCURRENT.log", "system-profile.json",
                                        "EDID/", edid_name}));

    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        // Folder entries hold no data, so the compression method is checked for files alone.
        if (!e.name.ends_with("/")) {
            EXPECT_EQ(e.method, ZIP_CM_DEFLATE);
        }
        // The local time of the moment each entry was added (the reporter's clock); DOS times
        // count in steps of two seconds.
        EXPECT_GE(e.mtime, system_clock::to_time_t(now) - 2);
        EXPECT_LE(e.mtime, system_clock::to_time_t(now) + 2);
    }
    // Fatal, unlike the comparison of names above: with a wrong number of entries the lookups
    // below are not reached.
    ASSERT_EQ(entries.size(), 7u);
    // The program's echo shows both that its arguments arrived in order and that its standard
    // output was caught whole.
    EXPECT_EQ(find(entries, "fake.xml")->content, "stdout\n-xml\n");
    EXPECT_EQ(find(entries, "Logs/nyra-integrity_rCURRENT.log")->content,
              "[2026-05-04][13:07:08] line\n");
    EXPECT_EQ(find(entries, edid_name)->content, std::string(edid.begin(), edid.end()));
    const std::string profile = find(entries, "system-profile.json")->content;
    // Pins the layout as well as the content: two blanks for each level, and "platform" as the
    // first key inside "os".
    EXPECT_NE(profile.find("\n  \"os\": {\n    \"platform\""), std::string::npos) << profile;
    EXPECT_NE(profile.find("\"manufacturer\": \"Bench Maker\""), std::string::npos) << profile;
    EXPECT_NE(profile.find("8589934592"), std::string::npos);

    // A report taken from standard output must leave no file in the home folder.
    EXPECT_FALSE(fs::exists(folders.user_profile / "fake.xml"));
    EXPECT_TRUE(capture.contains("salvex_reporter", Level::Info,
                                 "About to run the OsSystemProfile (fake) diagnostic"));
    // The text stops before the rest of the status, whose form differs between platforms.
    EXPECT_TRUE(capture.contains_text("fake succeeded with status: exit "));
    EXPECT_TRUE(capture.contains("salvex_reporter", Level::Info, "Skipping Logs's empty output"));
    EXPECT_TRUE(
        capture.contains("salvex_reporter", Level::Info, "Skipping Monitor EDIDs's empty output"));
    EXPECT_TRUE(capture.contains("salvex_reporter::diagnostics::logs", Level::Info,
                                 "Found nyra-integrity_rCURRENT.log..."));
}

// Each case changes the report program alone and expects the same outcome: the archive is still
// written with logs and profile, there is no fake.xml, and two error lines tell of the failure,
// one from the diagnostic and one from the reporter.
TEST_F(ReporterTest, FailingOrMissingReportProgramLeavesNoEntryAndLogsWhy) {
    write_file(log_folder() / "nyra-integrity_rCURRENT.log", "log line\n");
    const fs::path report = folders.user_profile / "fake.xml";
    struct Case {
        const char* label;
        std::string program;
        std::vector<std::string> args;
        ReportProgram::Output output;
        std::chrono::milliseconds timeout;
        // Clears the home folder's path, in which case the log must say that the program could not
        // be called.
        bool no_home;
        std::string failure_line;  // in the diagnostic's target, error level; "" when none
        // Compared as a beginning, so "io error: " can stand for a system text that differs
        // between platforms.
        std::string reason;        // after "The ... diagnostic failed: "
    };
    // The text for a DiagnosisError, used where the program failed or was not called, as against
    // "io error: " where it could not be started or its report file could not be read.
    const std::string diagnosis = "error while running the OsSystemProfile (fake) diagnosis";
    const std::string fake = fake_program().string();
    const auto file = ReportProgram::Output::FileArgument;
    const auto out = ReportProgram::Output::StandardOutput;
    // In the first case the program prints "partial" before it ends with 3; that output must not
    // reach the archive. Its empty failure_line is not compared, since the check below has a
    // branch of its own for this label.
    const Case cases[] = {
        {"ends unsuccessfully",
         fake,
         {"exit", "3", "partial"},
         out,
         kReportProgramTimeout,
         false,
         "",
         diagnosis},
        // The stand-in that never ends is stopped at once: no time passes in the test.
        {"does not end in time",
         fake,
         {"hang"},
         out,
         std::chrono::milliseconds(0),
         false,
         "fake failed: did not end within 0 ms, stopped",
         diagnosis},
        // A program that knows none of the arguments and writes no report, as a stand-in of
        // the platform's tool may.
        {"ends successfully without writing its report",
         fake,
         {"nothing"},
         file,
         kReportProgramTimeout,
         false,
         "fake wrote no report to " + detail::utf8_path(report) + ": File not found",
         "io error: " + detail::utf8_path(report) + ": File not found"},
        {"not installed",
         (tmp.path() / "bin" / "missing").string(),
         {},
         out,
         kReportProgramTimeout,
         false,
         "could not start fake: ",
         "io error: "},
        {"not in PATH",
         "no-such-report-program-here",
         {},
         file,
         kReportProgramTimeout,
         false,
         "could not start fake: ",
         "io error: "},
        {"no home folder",
         fake,
         {"stdout"},
         out,
         kReportProgramTimeout,
         true,
         "could not call fake, home_dir not found",
         diagnosis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The first case runs at 13:07:19 and the sixth at 13:08:09, so no archive replaces that
        // of another case.
        now += std::chrono::seconds(10);  // a folder of its own
        ReportSources s = sources();
        s.program.program = c.program;
        s.program.args = c.args;
        s.program.output = c.output;
        s.program.timeout = c.timeout;
        if (c.no_home) s.folders.user_profile.clear();

        // A fresh capture for each case, so that the counts of error lines below belong to one
        // run.
        orvik_logger::ScopedCapture capture;
        auto path = generate_report(AppIdentity::NyraIntegrity, s);
        ASSERT_TRUE(path) << to_string(path.error());

        // The program's entry is missing while what follows it is still there: a failure does not
        // end the report.
        EXPECT_EQ(names(read_archive(*path)),
                  (std::vector<std::string>{"Logs/", "Logs/nyra-integrity_rCURRENT.log",
                                            "system-profile.json"}));
        // Error lines are sorted by target: the diagnostic's own say what went wrong, the
        // reporter's that it goes on.
        std::vector<std::string> program_lines, reporter_lines;
        for (const auto& line : capture.lines()) {
            if (line.level != Level::Error) continue;
            if (line.target == kProgramTarget) program_lines.push_back(line.message);
            if (line.target == "salvex_reporter") reporter_lines.push_back(line.message);
        }
        // The label is a plain pointer; making one side a std::string compares the text and not
        // the addresses.
        if (c.label == std::string("ends unsuccessfully")) {
            // The exit's form is the platform's: "exit status: 3", "exit code: 3".
            ASSERT_EQ(program_lines.size(), 1u);
            EXPECT_TRUE(program_lines[0].starts_with("fake failed: exit "));
            EXPECT_TRUE(program_lines[0].ends_with(": 3")) << program_lines[0];
        } else if (c.reason == "io error: ") {
            // The system's own text, which differs between platforms, for "no such file".
            ASSERT_EQ(program_lines.size(), 1u);
            EXPECT_TRUE(program_lines[0].starts_with(c.failure_line)) << program_lines[0];
            // Error number 2 is ENOENT on Linux and ERROR_FILE_NOT_FOUND on Windows, so the ending
            // is the same although the words before it are not.
            EXPECT_TRUE(program_lines[0].ends_with("(os error 2)")) << program_lines[0];
        } else {
            // Compares the whole list, so a second error line from the diagnostic would fail the
            // case as well.
            EXPECT_EQ(program_lines, std::vector<std::string>{c.failure_line});
        }
        ASSERT_EQ(reporter_lines.size(), 1u);
        const std::string failed = "The OsSystemProfile (fake) diagnostic failed: ";
        EXPECT_TRUE(reporter_lines[0].starts_with(failed + c.reason)) << reporter_lines[0];
        EXPECT_TRUE(reporter_lines[0].ends_with(", continuing...")) << reporter_lines[0];
        if (c.reason == "io error: ") {
            EXPECT_TRUE(reporter_lines[0].ends_with("(os error 2), continuing..."))
                << reporter_lines[0];
        }
        // Holds for the cases with a file argument too, where the program was to write to this
        // very path.
        EXPECT_FALSE(fs::exists(report));
    }
}

// Paths with blanks and letters outside ASCII, and arguments that need quoting on a platform
// whose programs split their command line themselves, reach the program unchanged, through
// either way of writing the report.
TEST_F(ReporterTest, ProgramAndArgumentsReachTheProgramUnchanged) {
    // A path made from a u8 literal is read as UTF-8 on each platform; a narrow literal would go
    // through the code page on Windows.
    const fs::path folder = tmp.path() / fs::path(u8"bin d\u00e9j\u00e0 vu");
    fs::create_directories(folder);
    // The copy keeps the extension of the original, without which Windows would not see it as the
    // same kind of program.
    const fs::path program =
        folder / fs::path(u8"fake r\u00e9port \u4e2d" + fake_program().extension().u8string());
    fs::copy_file(fake_program(), program);
    // Set before sources() copies the folders. For the file argument the report's path lies in
    // this folder, so the path handed to the program has blanks and non-ASCII letters as well.
    folders.user_profile = tmp.path() / fs::path(u8"home \u00f6 \u00fc");
    fs::create_directories(folders.user_profile);

    // Each argument tries one difficulty of quoting: a blank, nothing at all, inner quotes,
    // backslashes at the end or before a quote, a tab, UTF-8. For "C:\dir with space\" the last
    // backslash must be doubled on Windows, or it would escape the closing quote. The last literal
    // is split because a hex escape swallows following hex digits: "\xaf" and "c" would run
    // together.
    const std::vector<std::string> args{"two words",
                                        "",
                                        "quote \"inside\" it",
                                        "back\\slash\\",
                                        "C:\\dir with space\\",
                                        "\\\\server\\share\\\"x\"",
                                        "tab\there",
                                        "\xc3\xbcn\xc3\xaf"
                                        "c\xc3\xb6"
                                        "d\xc3\xa9 \xe2\x9c\x93"};
    for (const auto output :
         {ReportProgram::Output::StandardOutput, ReportProgram::Output::FileArgument}) {
        SCOPED_TRACE(output == ReportProgram::Output::StandardOutput ? "standard output"
                                                                     : "file argument");
        now += std::chrono::seconds(10);
        ReportSources s = sources();
        s.program.program = detail::utf8_path(program);
        s.program.output = output;
        // The mode word comes first and is echoed like the others, which is why the expected text
        // is built from s.program.args and not from args.
        s.program.args = {output == ReportProgram::Output::StandardOutput ? "stdout" : "file"};
        s.program.args.insert(s.program.args.end(), args.begin(), args.end());
        orvik_logger::ScopedCapture capture;
        auto path = generate_report(AppIdentity::NyraIntegrity, s);
        ASSERT_TRUE(path) << to_string(path.error());
        const auto entries = read_archive(*path);
        const ArchivedEntry* report = find(entries, "fake.xml");
        // Collected to explain a missing entry: the reason stands in the log, as the archive is
        // written without it.
        std::string logged;
        for (const auto& line : capture.lines()) logged += line.message + "\n";
        ASSERT_NE(report, nullptr) << logged;
        std::string expected;
        for (const auto& a : s.program.args) expected += a + "\n";
        EXPECT_EQ(report->content, expected);
        // With the file argument this shows that the report file is gone from the home folder once
        // its content is in the archive.
        EXPECT_FALSE(fs::exists(folders.user_profile / "fake.xml"));
    }
}

// Without logs or displays, and with the profile failing, the report program's entry is the one
// thing left. The failure is logged twice: with its cause by the diagnostics, and as a summary by
// the reporter.
TEST_F(ReporterTest, FailingProfileIsLeftOutAndTheRestWritten) {
    orvik_logger::ScopedCapture capture;
    auto path = generate_report(AppIdentity::NyraIntegrity, sources(/*profile_fails=*/true));
    ASSERT_TRUE(path) << to_string(path.error());
    // No log files at all: no folder entry for them either.
    EXPECT_EQ(names(read_archive(*path)), (std::vector<std::string>{"fake.xml"}));
    EXPECT_TRUE(capture.contains("salvex_reporter::diagnostics", Level::Error,
                                 "could not collect the system profile: "
                                 "SystemFileError(\"no processor listed\")"));
    EXPECT_TRUE(capture.contains("salvex_reporter", Level::Error,
                                 "The SystemProfile diagnostic failed: error while running the "
                                 "SystemProfile diagnosis, continuing..."));
}

// A folder entry stands only for files that have content: no log files, or only empty ones,
// leave no "Logs/" entry behind.
TEST_F(ReporterTest, AFolderWithNothingToShowLeavesNoEntry) {
    for (const bool empty_log : {false, true}) {
        SCOPED_TRACE(empty_log ? "one empty log file" : "no log file");
        // Gives both rounds the same start. The first archive lies below this folder and goes with
        // it, so the unchanged clock does no harm; on the first round there may be nothing to
        // remove, which is no error.
        fs::remove_all(log_folder());
        if (empty_log) write_file(log_folder() / "nyra-integrity_rCURRENT.log", "");
        orvik_logger::ScopedCapture capture;
        auto path = generate_report(AppIdentity::NyraIntegrity, sources());
        ASSERT_TRUE(path) << to_string(path.error());
        EXPECT_EQ(names(read_archive(*path)),
                  (std::vector<std::string>{"fake.xml", "system-profile.json"}));
        // Expected in both rounds. It speaks of the folder, unlike the line about an "empty
        // output" that the first test expects for a single empty log.
        EXPECT_TRUE(
            capture.contains("salvex_reporter", Level::Info, "Skipping Logs's empty folder Logs/"));
    }
}

// The folder and file names carry whole seconds, so they depend on the second alone; the clock is
// moved within one second and then past its end.
TEST_F(ReporterTest, TwoArchivesWithinOneSecondShareTheFolderAndTheSecondReplacesTheFirst) {
    write_file(log_folder() / "nyra-integrity_rCURRENT.log", "first\n");
    auto first = generate_report(AppIdentity::NyraIntegrity, sources());
    ASSERT_TRUE(first) << to_string(first.error());

    now += std::chrono::milliseconds(700);  // 13:07:09.950, still the same second
    write_file(log_folder() / "nyra-integrity_rCURRENT.log", "second\n");
    auto second = generate_report(AppIdentity::NyraIntegrity, sources());
    ASSERT_TRUE(second) << to_string(second.error());

    EXPECT_EQ(*first, *second);
    std::vector<fs::path> in_folder;
    for (const auto& e : fs::directory_iterator(second->parent_path())) in_folder.push_back(e);
    // Exactly one file: the second run neither adds an archive under another name nor leaves a
    // working file behind.
    EXPECT_EQ(in_folder, std::vector<fs::path>{*second});
    const auto entries = read_archive(*second);
    const ArchivedEntry* log = find(entries, "Logs/nyra-integrity_rCURRENT.log");
    ASSERT_NE(log, nullptr);
    // The content is the later one, so the archive was written anew and not kept from the first
    // run.
    EXPECT_EQ(log->content, "second\n");

    now += std::chrono::milliseconds(100);  // 13:07:10.050: a new folder
    auto third = generate_report(AppIdentity::NyraIntegrity, sources());
    ASSERT_TRUE(third);
    EXPECT_EQ(third->parent_path().filename(), "2026-05-04T13-07-10UTC");
    // A report in a new folder leaves the earlier one in place.
    EXPECT_TRUE(fs::exists(*second));
}

// ZIP entries carry DOS dates, which run from 1980 to 2107; the two years lie on either side of
// that range.
TEST_F(ReporterTest, TimesTheArchiveCannotHoldAreStoredAsStartOf1980) {
    for (const int year : {1975, 2150}) {
        SCOPED_TRACE(year);
        std::tm moment{};
        // tm_year counts from 1900 and tm_mon from 0: 1975 becomes 75, and 5 is June. Noon in
        // mid-June is far from the turn of the year, so local time and UTC agree on the year in
        // the file name.
        moment.tm_year = year - 1900;
        moment.tm_mon = 5;
        moment.tm_mday = 15;
        moment.tm_hour = 12;
        // Leaves it to mktime to find out whether daylight saving time applies.
        moment.tm_isdst = -1;
        now = system_clock::from_time_t(std::mktime(&moment));
        auto path = generate_report(AppIdentity::NyraIntegrity, sources());
        ASSERT_TRUE(path) << to_string(path.error());
        // The file name keeps the true year; just the times of the entries are replaced.
        EXPECT_TRUE(
            path->filename().string().starts_with("nyra-integrity_" + std::to_string(year)));
        const auto entries = read_archive(*path);
        // Without entries the loop below would check nothing and pass.
        ASSERT_FALSE(entries.empty());
        for (const auto& e : entries) {
            SCOPED_TRACE(e.name);
            // DOS times are local times without a zone, so they are compared as local fields; as a
            // time_t the same moment would differ from zone to zone.
            const std::tm local = nyra_test_support::local_tm(e.mtime);
            EXPECT_EQ(std::vector<int>({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                        local.tm_hour, local.tm_min, local.tm_sec}),
                      std::vector<int>({1980, 1, 1, 0, 0, 0}));
        }
    }
}

TEST_F(ReporterTest, FolderAndIdentityErrors) {
    EXPECT_EQ(to_string(generate_report(AppIdentity::Unknown, sources()).error()),
              "Unknown is not a valid project identity");
    // An empty data folder is reported with the same kind as an unknown identity, not as an IO
    // error.
    ReportSources no_local = sources();
    no_local.folders.local_app_data.clear();
    EXPECT_EQ(generate_report(AppIdentity::NyraIntegrity, no_local).error().kind,
              ReporterError::Kind::BadAppIdentity);

    // The data folder's place is taken by a file: the reports folder cannot be made.
    write_file(folders.local_app_data / "marovane" / "nyra-integrity" / "data", "in the way");
    auto blocked = generate_report(AppIdentity::NyraIntegrity, sources());
    // Fatal, since error() may be read only from a result that failed.
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, ReporterError::Kind::IO);
    EXPECT_TRUE(to_string(blocked.error()).starts_with("io error: ")) << to_string(blocked.error());
}

// Uses Reporter directly and runs no diagnostic before writing. By default libzip leaves no file
// for an archive without entries, so the check that the file exists matters as much as the empty
// list.
TEST_F(ReporterTest, ArchiveWithoutEntriesIsStillAnArchive) {
    auto reporter = Reporter::create(AppIdentity::NyraIntegrity, folders, [this] { return now; });
    ASSERT_TRUE(reporter);
    auto path = reporter->write_archive();
    ASSERT_TRUE(path) << to_string(path.error());
    ASSERT_TRUE(fs::exists(*path));
    EXPECT_TRUE(read_archive(*path).empty());
}

// The file manager is started and not waited for; one that cannot be started says why.
TEST(OpenFolder, StartsTheOpenerOrSaysWhyNot) {
    nyra_test_support::TempDir folder{"salvex-open"};
    EXPECT_TRUE(open_folder(folder.path(), fake_program().string()).has_value());
    const auto missing = open_folder(folder.path(), "no-such-file-manager-here");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();
}

// to_string gives the sentence for the log, debug the kind's name with the detail in quotes. The
// detail plays a different part in each kind: an identity, the system's text, a diagnostic's name
// or the bundler's message.
TEST(ReporterErrorTest, TextsAndDebugForms) {
    struct Case {
        ReporterError error;
        const char* text;
        const char* debug_form;
    };
    const Case cases[] = {
        {{ReporterError::Kind::BadAppIdentity, "Unknown"},
         "Unknown is not a valid project identity",
         "BadAppIdentity(\"Unknown\")"},
        {{ReporterError::Kind::IO, "Permission denied (os error 13)"},
         "io error: Permission denied (os error 13)",
         "IO(\"Permission denied (os error 13)\")"},
        {{ReporterError::Kind::DiagnosisError, "Logs"},
         "error while running the Logs diagnosis",
         "DiagnosisError(\"Logs\")"},
        {{ReporterError::Kind::BundlingError, "Write error"},
         "bundling error: Write error",
         "BundlingError(\"Write error\")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_string(c.error), c.text);
        EXPECT_EQ(debug(c.error), c.debug_form);
    }
}

}  // namespace
}  // namespace salvex_reporter
