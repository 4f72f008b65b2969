// The diagnostics archive, read back with libzip: which entries it holds and in which order,
// how they are compressed and dated, what a failing or missing hardware-report program leaves,
// and where archives of the same second go.

#include <zip.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nyra_test_support/loopback.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_monitor/display_enumerator.hpp>
#include <orvik_monitor/sim_host.hpp>
#include <orvik_sysinfo/system_profile.hpp>

#include "salvex_reporter/diagnostics.hpp"
#include "salvex_reporter/reporter.hpp"

namespace salvex_reporter {
namespace {

namespace fs = std::filesystem;
using orvik_identity::AppIdentity;
using orvik_logger::Level;
using std::chrono::system_clock;

constexpr const char* kDisplayName = "OsSystemProfile (lshw)";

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
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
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
        ArchivedEntry entry{stat.name, stat.comp_method, stat.mtime, {}};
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
    zip_discard(archive);
    return entries;
}

std::vector<std::string> names(const std::vector<ArchivedEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

const ArchivedEntry* find(const std::vector<ArchivedEntry>& entries, const std::string& name) {
    for (const auto& e : entries) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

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
        machine.total_memory_bytes = 8589934592;
        return machine;
    }

  private:
    bool machine_fails_;
};

/// A user with a home folder, a data folder holding the tool's logs, a hardware-report program
/// written as a shell script, and a clock fixed at a moment chosen by the test.
class ReporterTest : public ::testing::Test {
  protected:
    ReporterTest() {
        folders.local_app_data = tmp.path() / "share";
        folders.roaming_app_data = tmp.path() / "config";
        folders.user_profile = tmp.path() / "home";
        fs::create_directories(folders.user_profile);
        write_script(tmp.path() / "bin" / "report",
                     "printf '<?xml version=\"1.0\"?><list args=\"%s\"/>' \"$*\"\n");
    }

    fs::path log_folder() const { return folders.local_app_data / "marovane" / "nyra-integrity"; }

    ReportSources sources(bool profile_fails = false) {
        ReportSources s;
        s.folders = folders;
        s.program = ReportProgram{
            (tmp.path() / "bin" / "report").string(), {"-xml"}, kDisplayName, "lshw.xml", "lshw"};
        s.displays = displays;
        s.profile = [profile_fails] { return std::make_unique<FixedProfile>(profile_fails); };
        s.now = [this] { return now; };
        return s;
    }

    nyra_test_support::TempFolder tmp{"salvex-reporter"};
    orvik_core::KnownFolders folders;
    std::shared_ptr<orvik_monitor::DisplayBackend> displays;
    // 2026-05-04 13:07:09.250 UTC
    system_clock::time_point now =
        system_clock::from_time_t(1777900029) + std::chrono::milliseconds(250);
};

TEST_F(ReporterTest, ArchiveHoldsEveryDiagnosticInOrderDeflatedAndDated) {
    write_file(log_folder() / "nyra-integrity_rCURRENT.log", "[2026-05-04][13:07:08] line\n");
    write_file(log_folder() / "nyra-integrity_r00000.log", "older lines\n");
    write_file(log_folder() / "nyra-integrity_r00001.log", "");  // empty: left out
    write_file(log_folder() / "nyra-updater_rCURRENT.log", "other application");
    write_file(log_folder() / "nyra-integrity.json", "not a log");
    auto host = orvik_monitor::sim::SimHost::from_json(R"({"monitors": [
        {"name": "SIM-1", "edid": {"vendor": "ZKR", "product_id": 500, "name": "Screen A"}},
        {"name": "SIM-2", "edid_hex": ""}]})");
    ASSERT_TRUE(host) << host.error();
    displays = *host;
    auto expected_edid = orvik_monitor::enum_monitors(displays);
    ASSERT_TRUE(expected_edid);
    ASSERT_EQ(expected_edid->size(), 2u);
    const auto edid = (*expected_edid)[0].edid();
    ASSERT_FALSE(edid.empty());

    orvik_logger::ScopedCapture capture;
    auto path = generate_report(AppIdentity::NyraIntegrity, sources());
    ASSERT_TRUE(path) << to_string(path.error());
    for (const auto& line : capture.lines()) {
        if (line.level <= Level::Warn) ADD_FAILURE() << line.target << ": " << line.message;
    }

    const fs::path folder = folders.local_app_data / "marovane" / "nyra-integrity" / "data" /
                            "reports" / "2026-05-04T13-07-09UTC";
    EXPECT_EQ(*path, folder / "nyra-integrity_2026-05-04T13-07-09UTC.zip");

    const auto entries = read_archive(*path);
    const std::string edid_name =
        "EDID/" + std::to_string((*expected_edid)[0].index()) + "-ZKR-01f4.bin";
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{"lshw.xml", "Logs/", "Logs/nyra-integrity_r00000.log",
                                        "Logs/nyra-integrity_rCURRENT.log", "system-profile.json",
                                        "EDID/", edid_name}));

    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        if (!e.name.ends_with("/")) {
            EXPECT_EQ(e.method, ZIP_CM_DEFLATE);
        }
        // The local time of the moment each entry was added (the reporter's clock); DOS times
        // count in steps of two seconds.
        EXPECT_GE(e.mtime, system_clock::to_time_t(now) - 2);
        EXPECT_LE(e.mtime, system_clock::to_time_t(now) + 2);
    }
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(find(entries, "lshw.xml")->content, R"(<?xml version="1.0"?><list args="-xml"/>)");
    EXPECT_EQ(find(entries, "Logs/nyra-integrity_rCURRENT.log")->content,
              "[2026-05-04][13:07:08] line\n");
    EXPECT_EQ(find(entries, edid_name)->content, std::string(edid.begin(), edid.end()));
    const std::string profile = find(entries, "system-profile.json")->content;
    EXPECT_NE(profile.find("\n  \"os\": {\n    \"platform\""), std::string::npos) << profile;
    EXPECT_NE(profile.find("\"manufacturer\": \"Bench Maker\""), std::string::npos) << profile;
    EXPECT_NE(profile.find("8589934592"), std::string::npos);

    EXPECT_FALSE(fs::exists(folders.user_profile / "lshw.xml"));
    EXPECT_TRUE(capture.contains("salvex_reporter", Level::Info,
                                 "About to run the OsSystemProfile (lshw) diagnostic"));
    EXPECT_TRUE(capture.contains("salvex_reporter::diagnostics::os_system_profile", Level::Info,
                                 "lshw succeeded with status: exit status: 0"));
    EXPECT_TRUE(capture.contains("salvex_reporter", Level::Info, "Skipping Logs's empty output"));
    EXPECT_TRUE(
        capture.contains("salvex_reporter", Level::Info, "Skipping Monitor EDIDs's empty output"));
    EXPECT_TRUE(capture.contains("salvex_reporter::diagnostics::logs", Level::Info,
                                 "Found nyra-integrity_rCURRENT.log..."));
}

TEST_F(ReporterTest, FailingOrMissingReportProgramLeavesNoEntryAndLogsWhy) {
    write_script(tmp.path() / "bin" / "fails", "echo partial; exit 3\n");
    write_file(log_folder() / "nyra-integrity_rCURRENT.log", "log line\n");
    struct Case {
        const char* label;
        std::string program;
        bool no_home;
        const char* failure_target;
        std::string failure_line;
        std::string reason;
    };
    const std::string diagnosis = "error while running the OsSystemProfile (lshw) diagnosis";
    const Case cases[] = {
        {"exits with 3", (tmp.path() / "bin" / "fails").string(), false,
         "salvex_reporter::diagnostics::os_system_profile", "lshw failed: exit status: 3",
         diagnosis},
        {"not installed", (tmp.path() / "bin" / "missing").string(), false, nullptr, "",
         "io error: No such file or directory (os error 2)"},
        {"not in PATH", "no-such-report-program-here", false, nullptr, "",
         "io error: No such file or directory (os error 2)"},
        {"no home folder", (tmp.path() / "bin" / "report").string(), true,
         "salvex_reporter::diagnostics::os_system_profile",
         "could not call lshw, home_dir not found", diagnosis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        now += std::chrono::seconds(10);  // a folder of its own
        ReportSources s = sources();
        s.program.program = c.program;
        if (c.no_home) s.folders.user_profile.clear();

        orvik_logger::ScopedCapture capture;
        auto path = generate_report(AppIdentity::NyraIntegrity, s);
        ASSERT_TRUE(path) << to_string(path.error());

        EXPECT_EQ(names(read_archive(*path)),
                  (std::vector<std::string>{"Logs/", "Logs/nyra-integrity_rCURRENT.log",
                                            "system-profile.json"}));
        if (c.failure_target != nullptr) {
            EXPECT_TRUE(capture.contains(c.failure_target, Level::Error, c.failure_line));
        }
        EXPECT_TRUE(capture.contains(
            "salvex_reporter", Level::Error,
            "The OsSystemProfile (lshw) diagnostic failed: " + c.reason + ", continuing..."));
        EXPECT_FALSE(fs::exists(folders.user_profile / "lshw.xml"));
    }
}

TEST_F(ReporterTest, FailingProfileIsLeftOutAndTheRestWritten) {
    orvik_logger::ScopedCapture capture;
    auto path = generate_report(AppIdentity::NyraIntegrity, sources(/*profile_fails=*/true));
    ASSERT_TRUE(path) << to_string(path.error());
    // No log files at all: no folder entry for them either.
    EXPECT_EQ(names(read_archive(*path)), (std::vector<std::string>{"lshw.xml"}));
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
        fs::remove_all(log_folder());
        if (empty_log) write_file(log_folder() / "nyra-integrity_rCURRENT.log", "");
        orvik_logger::ScopedCapture capture;
        auto path = generate_report(AppIdentity::NyraIntegrity, sources());
        ASSERT_TRUE(path) << to_string(path.error());
        EXPECT_EQ(names(read_archive(*path)),
                  (std::vector<std::string>{"lshw.xml", "system-profile.json"}));
        EXPECT_TRUE(
            capture.contains("salvex_reporter", Level::Info, "Skipping Logs's empty folder Logs/"));
    }
}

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
    EXPECT_EQ(in_folder, std::vector<fs::path>{*second});
    const auto entries = read_archive(*second);
    const ArchivedEntry* log = find(entries, "Logs/nyra-integrity_rCURRENT.log");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->content, "second\n");

    now += std::chrono::milliseconds(100);  // 13:07:10.050: a new folder
    auto third = generate_report(AppIdentity::NyraIntegrity, sources());
    ASSERT_TRUE(third);
    EXPECT_EQ(third->parent_path().filename(), "2026-05-04T13-07-10UTC");
    EXPECT_TRUE(fs::exists(*second));
}

TEST_F(ReporterTest, TimesTheArchiveCannotHoldAreStoredAsStartOf1980) {
    for (const int year : {1975, 2150}) {
        SCOPED_TRACE(year);
        std::tm moment{};
        moment.tm_year = year - 1900;
        moment.tm_mon = 5;
        moment.tm_mday = 15;
        moment.tm_hour = 12;
        moment.tm_isdst = -1;
        now = system_clock::from_time_t(std::mktime(&moment));
        auto path = generate_report(AppIdentity::NyraIntegrity, sources());
        ASSERT_TRUE(path) << to_string(path.error());
        EXPECT_TRUE(
            path->filename().string().starts_with("nyra-integrity_" + std::to_string(year)));
        const auto entries = read_archive(*path);
        ASSERT_FALSE(entries.empty());
        for (const auto& e : entries) {
            SCOPED_TRACE(e.name);
            std::tm local{};
            ASSERT_NE(localtime_r(&e.mtime, &local), nullptr);
            EXPECT_EQ(std::vector<int>({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                        local.tm_hour, local.tm_min, local.tm_sec}),
                      std::vector<int>({1980, 1, 1, 0, 0, 0}));
        }
    }
}

TEST_F(ReporterTest, FolderAndIdentityErrors) {
    EXPECT_EQ(to_string(generate_report(AppIdentity::Unknown, sources()).error()),
              "Unknown is not a valid project identity");
    ReportSources no_local = sources();
    no_local.folders.local_app_data.clear();
    EXPECT_EQ(generate_report(AppIdentity::NyraIntegrity, no_local).error().kind,
              ReporterError::Kind::BadAppIdentity);

    // The data folder's place is taken by a file: the reports folder cannot be made.
    write_file(folders.local_app_data / "marovane" / "nyra-integrity" / "data", "in the way");
    auto blocked = generate_report(AppIdentity::NyraIntegrity, sources());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, ReporterError::Kind::IO);
    EXPECT_TRUE(to_string(blocked.error()).starts_with("io error: ")) << to_string(blocked.error());
}

TEST_F(ReporterTest, ArchiveWithoutEntriesIsStillAnArchive) {
    auto reporter = Reporter::create(AppIdentity::NyraIntegrity, folders, [this] { return now; });
    ASSERT_TRUE(reporter);
    auto path = reporter->write_archive();
    ASSERT_TRUE(path) << to_string(path.error());
    ASSERT_TRUE(fs::exists(*path));
    EXPECT_TRUE(read_archive(*path).empty());
}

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
