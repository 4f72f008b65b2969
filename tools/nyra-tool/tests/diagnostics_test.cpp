// nyra-tool diagnostics as an engineer runs it over SSH: the archive's path on standard output,
// a failing hardware report named on standard error, an unusable data folder as exit code 1.
// The hardware-report program is a script placed first in PATH.

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nyra_test_support/loopback.hpp>
#include <nyra_test_support/tool_run.hpp>

namespace {

namespace fs = std::filesystem;

// Returns the archive's entry names in index order. ASSERT macros need a function that returns
// void, so a failed open is recorded with ADD_FAILURE and gives an empty list, on which the
// caller's entry checks then fail too.
std::vector<std::string> entry_names(const fs::path& archive) {
    std::vector<std::string> names;
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr) {
        ADD_FAILURE() << "cannot open " << archive;
        return names;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        // The name belongs to the open archive, so it is copied into a string before zip_discard
        // frees it.
        names.emplace_back(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0));
    }
    // Closes the archive without writing anything back, which suits one that was only read.
    zip_discard(zip);
    return names;
}

TEST(NyraToolDiagnostics, PrintsTheArchivePathOrWhyItFailed) {
    struct Case {
        const char* label;
        const char* lshw_body;  // null: no lshw in PATH at all
        bool data_folder_blocked;
        int exit_code;
        bool has_lshw_entry;
        std::string stderr_part;
    };
    const Case cases[] = {
        {"report succeeds", "echo '<list/>'", false, 0, true, ""},
        {"report fails", "exit 4", false, 0, false,
         "nyra-tool: lshw failed: exit status: 4\nnyra-tool: The OsSystemProfile (lshw) "
         "diagnostic failed: error while running the OsSystemProfile (lshw) diagnosis, "
         "continuing...\n"},
        {"data folder blocked", "echo '<list/>'", true, 1, false,
         "nyra-tool: cannot build the diagnostics archive: io error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        nyra_test_support::TempFolder tmp("nyra-tool-diagnostics");
        const fs::path bin = tmp.path() / "bin";
        fs::create_directories(bin);
        fs::create_directories(tmp.path() / "home");
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before it is made executable and run.
        std::ofstream(bin / "lshw") << "#!/bin/sh\n" << c.lshw_body << "\n";
        fs::permissions(bin / "lshw", fs::perms::owner_all);
        if (c.data_folder_blocked) {
            // A plain file named 'share' stops the tool from creating folders below it. This holds
            // for root as well, whom permission bits would not stop.
            std::ofstream(tmp.path() / "share") << "a file where the data folder goes";
        }
        // The script's folder comes first in PATH, so its lshw wins over an installed one, while
        // /usr/bin and /bin still supply sh and env.
        const auto r = nyra_test_support::run_shell(
            "env HOME='" + (tmp.path() / "home").string() + "' XDG_DATA_HOME='" +
                (tmp.path() / "share").string() + "' PATH='" + bin.string() +
                ":/usr/bin:/bin' NYRA_SIMULATOR=hdmi '" + NYRA_TOOL_PATH + "' diagnostics",
            tmp.path());
        EXPECT_EQ(r.exit_code, c.exit_code);
        const std::string& out = r.out;
        const std::string& err = r.err;
        if (c.stderr_part.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.stderr_part), std::string::npos) << err;
        }
        // A failed run leaves standard output empty, so a caller that reads the path from there
        // gets nothing. There is then no archive to open.
        if (c.exit_code != 0) {
            EXPECT_EQ(out, "");
            continue;
        }
        ASSERT_TRUE(out.ends_with(".zip\n")) << out;
        // Drops the newline that ends the printed path.
        const fs::path archive = out.substr(0, out.size() - 1);
        // The archive lies one folder below 'reports': from reports/x/y.zip the first parent_path
        // gives reports/x and the second gives reports.
        EXPECT_EQ(archive.parent_path().parent_path(),
                  tmp.path() / "share" / "marovane" / "nyra-integrity" / "data" / "reports");
        const auto names = entry_names(archive);
        // Compares presence with expectation in both directions: the failed report must leave no
        // lshw.xml behind, while the rest of the archive is still built.
        EXPECT_EQ(std::find(names.begin(), names.end(), "lshw.xml") != names.end(),
                  c.has_lshw_entry);
        EXPECT_NE(std::find(names.begin(), names.end(), "system-profile.json"), names.end());
        // The hdmi bench's host has the unit's monitor, whose EDID is archived.
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) {
            return n.starts_with("EDID/") && n.ends_with(".bin");
        })) << ::testing::PrintToString(names);
    }
}

}  // namespace
